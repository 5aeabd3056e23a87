/*
 * Checks how backups are stored, listed, pruned and restored, on real files in temporary folders.
 * The store tests put a finished copy into a configuration folder, pass it to store_backup and
 * look at what the backup folder then holds. The restore tests swap a SQLite backup in for the
 * live database and expect the old data under a set-aside name. Forked children and a replaceable
 * rename break off the work at chosen steps. Some tests change HOME or XDG_CONFIG_HOME for the
 * whole process, so they must not run beside others in one process.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "sync/backup.h"
#include "sync/commands.h"
#include "tests/support/testsupport.h"
#include "tests/sync/sqlite_util.h"

namespace fs = std::filesystem;
using tolv::testing::read_file;
using tolv::testing::SqliteFile;
using tolv::testing::TempDir;
using tolv::testing::write_file;

namespace {

// Backups are told from other files by this prefix together with the .db ending, as the listing
// tests below show.
const std::string kPrefix = "TOLVANDREKSA backup ";

// Sets a file's last-write time to `secs` seconds after 1970.
void set_mtime(const fs::path& p, time_t secs) {
  // The first entry is the access time and the second the write time; utimensat wants both.
  struct timespec ts[2] = {{secs, 0}, {secs, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

// Sorted because a directory is read in no particular order. Hidden files are included, so a
// leftover part file shows up in the comparisons.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A configuration folder holding a fresh temporary copy, as the front end leaves it before backup_store.
struct Folders {
  // The first plays the configuration folder and the second the backup folder. Both lie under the
  // system temp folder.
  TempDir config, folder;
  fs::path tmp() const { return config.path() / "backup-in-progress.db"; }
  void make_copy(const std::string& content = std::string(200, 'c')) { write_file(tmp(), content); }
};

// A refusal must leave the copy where it was, the foreign file untouched and the backup folder
// empty. Each row spoils one argument and leaves the others good, so the message shows which check
// answered.
TEST(BackupStore, RefusesBadNamesAndForeignFilesWithNothingMoved) {
  Folders s;
  s.make_copy();
  const fs::path other = s.config / "other.db";
  write_file(other, "keep me");
  struct Case {
    std::string tmp, folder, name, error;
  };
  const std::string folder = s.folder.path().string();
  // The name with a zero byte is built with an explicit length, since a plain literal would end at
  // "a". The folder of two blanks counts as no complete path.
  const Case cases[] = {
      {s.tmp(), folder, "", "That backup name isn't a plain name."},
      {s.tmp(), folder, "2025/03", "That backup name isn't a plain name."},
      {s.tmp(), folder, "2025\\03", "That backup name isn't a plain name."},
      {s.tmp(), folder, "..", "That backup name isn't a plain name."},
      {s.tmp(), folder, "x..y", "That backup name isn't a plain name."},
      {s.tmp(), folder, std::string("a\0b", 3), "That backup name isn't a plain name."},
      {other.string(), folder, "2025-03-04 1705", "That isn't the backup copy TOLVANDREKSA just made."},
      {"/etc/passwd", folder, "2025-03-04 1705", "That isn't the backup copy TOLVANDREKSA just made."},
      {s.tmp(), "backups", "2025-03-04 1705", "The backup folder path isn't complete."},
      {s.tmp(), "  ", "2025-03-04 1705", "The backup folder path isn't complete."},
  };
  for (const auto& c : cases) {
    auto r = tolv::sync::store_backup(s.config.path(), c.tmp, c.folder, c.name, 30);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name << " / " << c.tmp;
    EXPECT_TRUE(fs::exists(s.tmp()));
    EXPECT_EQ(read_file(other), "keep me");
    EXPECT_TRUE(names_in(s.folder.path()).empty());
  }
}

// 31 old backups and the new one make 32. Keeping 30 removes the two oldest, numbers 0 and 1, so
// number 2 is the last one listed.
TEST(BackupStore, StoresListsNewestFirstAndPrunesWithoutTouchingTheNewest) {
  Folders s;
  const fs::path dir = s.folder.path() / "nested" / "Backups";
  fs::create_directories(dir);
  // The days run from 10 to 40, so some names are no real dates, yet they are listed all the same.
  // The order comes from the write times, set one minute apart.
  for (int i = 0; i < 31; ++i) {
    const fs::path p = dir / (kPrefix + "2024-01-" + std::to_string(10 + i) + " 0900.db");
    write_file(p, "old " + std::to_string(i));
    set_mtime(p, 1700000000 + i * 60);
  }
  // Three files that each miss part of the pattern: the first has neither prefix nor ending, the
  // second the wrong ending, the third the wrong prefix. Pruning must leave them alone.
  write_file(dir / "notes.txt", "x");
  write_file(dir / (kPrefix + "draft.txt"), "x");
  write_file(dir / "TOLVANDREKSA copy.db", "x");
  s.make_copy("fresh copy");
  // The two blanks after the folder are trimmed: the path that comes back has none.
  auto stored = tolv::sync::store_backup(s.config.path(), s.tmp().string(), dir.string() + "  ", "2025-03-04 1705", 30);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, (dir / (kPrefix + "2025-03-04 1705.db")).string());
  EXPECT_EQ(read_file(*stored), "fresh copy");
  EXPECT_FALSE(fs::exists(s.tmp()));

  auto list = tolv::sync::list_backup_files(dir);
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list[0].path, *stored);
  // "fresh copy" is 10 bytes long.
  EXPECT_EQ(list[0].bytes, 10u);
  for (size_t i = 1; i < list.size(); ++i) EXPECT_GE(list[i - 1].modified, list[i].modified);
  // The listing gives milliseconds: 1700000000 s plus two minutes is 1700000120000.
  EXPECT_EQ(list.back().modified, uint64_t(1700000000 + 2 * 60) * 1000);
  EXPECT_FALSE(fs::exists(dir / (kPrefix + "2024-01-10 0900.db")));  // the oldest two went
  EXPECT_FALSE(fs::exists(dir / (kPrefix + "2024-01-11 0900.db")));
  for (const char* other : {"notes.txt", "TOLVANDREKSA backup draft.txt", "TOLVANDREKSA copy.db"})
    EXPECT_TRUE(fs::exists(dir / other)) << other;

  // keep 0 keeps one; a copy whose clock lags others (their times lie in the future) is still kept.
  for (int i = 0; i < 3; ++i) {
    // These files carry later write times than the copy stored next. Pruning by time alone would
    // keep one of them and delete the backup just made.
    const fs::path p = dir / (kPrefix + "2099-01-0" + std::to_string(i + 1) + " 0000.db");
    write_file(p, "from a computer with a fast clock");
    set_mtime(p, 4000000000 + i);
  }
  s.make_copy("second");
  stored = tolv::sync::store_backup(s.config.path(), s.tmp().string(), dir.string(), "2025-03-04 1706", 0);
  ASSERT_TRUE(stored) << stored.error();
  list = tolv::sync::list_backup_files(dir);
  // The 30 earlier backups and the three from the future are gone, and the one left is the new
  // copy.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, *stored);
  EXPECT_EQ(read_file(*stored), "second");
}

TEST(BackupStore, SameMinuteReplacesAndHomeFolderIsExpanded) {
  // HOME points into the temporary folder, so paths with a tilde land there and not in the real
  // home. The old value is put back at the end.
  Folders s;
  const char* old_home = std::getenv("HOME");
  std::string saved = old_home ? old_home : "";
  setenv("HOME", s.folder.path().c_str(), 1);
  s.make_copy("first");
  // The folder doesn't exist yet, so storing has to create it with its parents.
  ASSERT_TRUE(tolv::sync::store_backup(s.config.path(), s.tmp(), "~/Documents/TOLVANDREKSA Backups", "2025-03-04 1705", 30));
  s.make_copy("second");
  // The same name again replaces the first file, and the list below still counts one backup.
  auto r = tolv::sync::store_backup(s.config.path(), s.tmp(), "~/Documents/TOLVANDREKSA Backups", "2025-03-04 1705", 30);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (s.folder.path() / "Documents/TOLVANDREKSA Backups" / (kPrefix + "2025-03-04 1705.db")).string());
  EXPECT_EQ(read_file(*r), "second");
  EXPECT_EQ(tolv::sync::backup_list(" ~/Documents/TOLVANDREKSA Backups")->size(), 1u);

  // The default comes back with its tilde unexpanded. It moves to the cloud folder as soon as that
  // exists in the home folder.
  EXPECT_EQ(*tolv::sync::backup_default_folder(), "~/Documents/TOLVANDREKSA Backups");
  fs::create_directories(s.folder.path() / "Dropbox");
  EXPECT_EQ(*tolv::sync::backup_default_folder(), "~/Dropbox/TOLVANDREKSA Backups");
  // A folder that isn't there and a path that isn't absolute both give an empty list, not an
  // error.
  EXPECT_TRUE(tolv::sync::backup_list("~/nowhere")->empty());
  EXPECT_TRUE(tolv::sync::backup_list("relative")->empty());
  // A backup folder that is there but can't be listed says so: shown as no backups, it would hide them all.
  write_file(s.folder.path() / "a file", "x");
  auto unreadable = tolv::sync::backup_list("~/a file");
  ASSERT_FALSE(unreadable);
  // The system's own reason follows the colon, so the check stops before it.
  EXPECT_NE(unreadable.error().find("Couldn't list the backups in " + (s.folder.path() / "a file").string() + ": "), std::string::npos)
      << unreadable.error();
  if (old_home) setenv("HOME", saved.c_str(), 1);
}

TEST(BackupTmpPath, IsInTheConfigurationFolderAndStartsEmpty) {
  TempDir xdg;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", xdg.path().c_str(), 1);
  const fs::path expected = xdg.path() / "com.brenvoldt.tolvandreksa" / "backup-in-progress.db";
  fs::create_directories(expected.parent_path());
  // A copy left from an earlier run must be gone when the path is handed out: SQLite's VACUUM INTO
  // refuses a target that already has content.
  write_file(expected, "stale");
  auto p = tolv::sync::backup_tmp_path({});
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, expected.string());
  EXPECT_FALSE(fs::exists(expected));
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

// A configuration folder on another file system than the backup folder: the copy path.
struct OtherFs {
  // /dev/shm is a memory file system on Linux, normally apart from the temp folder. A rename
  // between the two fails with EXDEV, which forces a real copy.
  fs::path dir;
  OtherFs() {
    std::string t = "/dev/shm/tolv-sync-XXXXXX";
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp /dev/shm");
    dir = t;
  }
  ~OtherFs() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TEST(BackupStore, CopiesAcrossFileSystemsThroughAHiddenTemporaryName) {
  OtherFs config;
  TempDir folder;
  // 3 MiB, more than one ordinary read or write buffer, so a copy in several pieces is compared in
  // full.
  const std::string content(3 << 20, 'q');
  write_file(config.dir / "backup-in-progress.db", content);
  auto r = tolv::sync::store_backup(config.dir, (config.dir / "backup-in-progress.db").string(), folder.path().string(),
                                    "2025-03-04 1705", 30);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(*r), content);
  EXPECT_FALSE(fs::exists(config.dir / "backup-in-progress.db"));
  // names_in shows hidden files too, so this also proves that the part file was renamed and not
  // left beside the backup.
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{kPrefix + "2025-03-04 1705.db"});
}

// The backup folder is often a shared cloud folder: a link planted under the part name is replaced, never
// written through, and part files that an interrupted copy left behind are cleared.
TEST(BackupStore, CrossDriveCopyWritesNoLinkAndClearsStaleParts) {
  OtherFs config;
  TempDir folder;
  TempDir outside;
  write_file(outside / "victim.txt", "keep");
  const std::string name = "2025-03-04 1705";
  // The part name is a dot, the backup's file name and .part. Opening it without removing the link
  // first would write the copy into victim.txt.
  fs::create_symlink(outside / "victim.txt", folder / ("." + kPrefix + name + ".db.part"));
  write_file(folder / ("." + kPrefix + "2025-03-01 0900.db.part"), "left by a killed copy");
  // It ends in .part but lacks the backup prefix, so the clearing must pass it by.
  write_file(folder / ".someone else's.part", "not ours");
  write_file(config.dir / "backup-in-progress.db", "the copy");
  auto r = tolv::sync::store_backup(config.dir, (config.dir / "backup-in-progress.db").string(),
                                    folder.path().string(), name, 30);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(outside / "victim.txt"), "keep");
  EXPECT_EQ(read_file(*r), "the copy");
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{".someone else's.part", kPrefix + name + ".db"}));
}

// An earlier backup of the same name is in place when the child starts, so writing straight into
// the target would be caught as a mixed or short file.
TEST(BackupStore, KilledDuringTheCopyLeavesNoTruncatedBackup) {
  OtherFs config;
  TempDir folder;
  const fs::path target = folder / (kPrefix + "2025-03-04 1705.db");
  const std::string old_content = "an earlier backup of the same minute, whole";
  // 96 MiB makes the copy last long enough for the kill to land in the middle of it.
  const std::string content(96 << 20, 'z');
  // The kill lands at a slightly different moment each time, so three rounds cover more of the
  // copy. Both files are written anew because a round may have finished the move.
  for (int attempt = 0; attempt < 3; ++attempt) {
    write_file(target, old_content);
    write_file(config.dir / "backup-in-progress.db", content);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs no destructors. Otherwise it would remove the
    // temporary folders that the parent is still using.
    if (child == 0) {
      auto r = tolv::sync::store_backup(config.dir, (config.dir / "backup-in-progress.db").string(),
                                        folder.path().string(), "2025-03-04 1705", 30);
      ::_exit(r ? 0 : 1);
    }
    // Kill it as soon as its temporary file shows up in the backup folder.
    const fs::path part = folder / ("." + target.filename().string() + ".part");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls without a pause to catch the part file early, and gives up after 20 seconds.
    while (!fs::exists(part) && std::chrono::steady_clock::now() < until) {
      int st = 0;
      // The child finished before its part file was seen. waitpid has reaped it, so child is set
      // to -1 to keep the kill below from using a freed pid.
      if (::waitpid(child, &st, WNOHANG) == child) {
        child = -1;
        break;
      }
    }
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    // Whatever the moment: the backup name holds either the old or the complete new file.
    const std::string now = read_file(target);
    EXPECT_TRUE(now == old_content || now == content) << "size " << now.size();
    // A part file that the kill left behind must not be listed as a backup.
    for (const auto& e : tolv::sync::list_backup_files(folder.path())) EXPECT_EQ(e.path, target.string());
    std::error_code ec;
    // A leftover part file would end the next round's wait at once, before its child had begun to
    // copy.
    fs::remove(part, ec);
  }
}

// ---- restore ----

struct LiveDb {
  // A configuration folder of its own for each test; the live database in it is created by the
  // test.
  TempDir config;
  fs::path live() const { return config.path() / "tolvandreksa.db"; }
};

// Builds a real backup with one row for each value. VACUUM INTO writes a single complete file
// without a log, and the inner scope closes the source before it is removed. The target name is
// fixed and must not exist yet, so each folder serves for one backup.
fs::path make_backup(const TempDir& where, std::vector<int> values) {
  const fs::path src = where / "src.db";
  {
    SqliteFile db(src);
    db.exec("CREATE TABLE t (v INTEGER)");
    for (int v : values) db.exec("INSERT INTO t VALUES (" + std::to_string(v) + ")");
    db.exec("VACUUM INTO '" + (where / "copy.db").string() + "'");
  }
  fs::remove(src);
  return where / "copy.db";
}

// Returns the old data that restores have moved away, companions included. The names are sorted,
// so a main file comes before companions whose names extend its own, and the tests open entry 0 as
// the database.
std::vector<std::string> set_aside_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& n : names_in(dir))
    if (n.rfind("tolvandreksa-before-restore-", 0) == 0) out.push_back(n);
  return out;
}

TEST(Restore, RefusesWhatIsNotADatabaseAndChangesNothing) {
  LiveDb d;
  TempDir other;
  write_file(d.live(), "the live data");
  // 500 bytes are enough for a database header, so this file must be refused for its content and
  // not for its size.
  write_file(other / "notes.txt", std::string(500, 'x'));
  // The right 16 opening bytes, but 36 in all, while a SQLite header takes 100. Looking at the
  // opening bytes alone would let it pass.
  write_file(other / "short.db", std::string("SQLite format 3\0", 16) + std::string(20, 'x'));
  struct Case {
    fs::path file;
    std::string error;
  };
  const Case cases[] = {
      {other / "notes.txt", "That file isn't a TOLVANDREKSA backup."},
      {other / "short.db", "That file isn't a TOLVANDREKSA backup."},
      {other / "missing.db", "Couldn't read that backup: No such file or directory"},
      {other.path(), "Couldn't read that backup: Is a directory"},
  };
  // After each refusal the live file is unchanged and nothing has been set aside, so the checks
  // must come before the first move.
  for (const auto& c : cases) {
    auto r = tolv::sync::swap_in_backup(d.config.path(), c.file.string());
    ASSERT_FALSE(r) << c.file;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(read_file(d.live()), "the live data");
    EXPECT_TRUE(set_aside_files(d.config.path()).empty());
  }
}

// The restore command swaps in only a backup file: another program's SQLite file, or a link dressed as a
// backup, would become the page's database and readable through it.
TEST(Restore, TheCommandTakesOnlyBackupFiles) {
  TempDir xdg;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_CONFIG_HOME", xdg.path().c_str(), 1);
  const fs::path config = xdg.path() / "com.brenvoldt.tolvandreksa";
  fs::create_directories(config);
  write_file(config / "tolvandreksa.db", "the live data");
  TempDir other;
  // The files below all come from this one valid database, so a refusal can't be put down to their
  // content.
  const fs::path db = make_backup(other, {1});
  fs::copy_file(db, other / "history.db");
  fs::create_symlink(db, other / "TOLVANDREKSA backup 2026-01-02 0304.db");
  fs::copy_file(db, other / "TOLVANDREKSA backup 2026-01-02 0305.db");
  const std::string refused = "That file isn't a TOLVANDREKSA backup.";
  // In order: a name without the backup pattern, a symbolic link with a proper name, a relative
  // path, and a name with nothing between the prefix and the ending.
  for (const fs::path& file : {other / "history.db", other / "TOLVANDREKSA backup 2026-01-02 0304.db",
                               fs::path("TOLVANDREKSA backup 2026-01-02 0305.db"), other / "TOLVANDREKSA backup .db"}) {
    auto r = tolv::sync::restore_swap(file.string());
    EXPECT_EQ(r ? std::string("swapped") : r.error(), refused) << file;
    EXPECT_EQ(read_file(config / "tolvandreksa.db"), "the live data");
  }
  // A regular file with a proper name and a full path is accepted, and the live file moves aside.
  EXPECT_TRUE(tolv::sync::restore_swap((other / "TOLVANDREKSA backup 2026-01-02 0305.db").string()));
  EXPECT_EQ(set_aside_files(config).size(), 1u);
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
}

TEST(Restore, CheckpointsTheLiveLogAndSetsAsideEveryCompanion) {
  LiveDb d;
  TempDir work;
  const fs::path backup = make_backup(work, {1, 2});
  {
    // A connection still open with its changes only in the log, as the bridge leaves it.
    SqliteFile open(d.live());
    // With automatic checkpoints off, the table and both rows stay in the -wal file. Moving the
    // main file without a checkpoint would set aside a database that lacks them.
    open.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (v INTEGER);"
              "INSERT INTO t VALUES (7); INSERT INTO t VALUES (8);");
    ASSERT_TRUE(fs::exists(d.live().string() + "-wal"));
    auto r = tolv::sync::swap_in_backup(d.config.path(), backup.string());
    ASSERT_TRUE(r) << r.error();
  }
  EXPECT_FALSE(fs::exists(d.config / "restore-in-progress.db"));
  // A log left beside the restored file would belong to another database, so its name must be free
  // after the swap.
  EXPECT_FALSE(fs::exists(d.live().string() + "-wal"));
  {
    SqliteFile restored(d.live());
    EXPECT_EQ(restored.column("SELECT v FROM t ORDER BY v"), (std::vector<std::string>{"1", "2"}));
  }
  auto aside = set_aside_files(d.config.path());
  ASSERT_FALSE(aside.empty());
  // The set-aside main file alone holds every row that was in the log.
  const fs::path alone = work / "alone.db";
  // The copy goes to another folder under another name, where SQLite finds no log beside it.
  // Whatever it reads must be in the main file itself.
  fs::copy_file(d.config / aside[0], alone);
  SqliteFile old(alone);
  EXPECT_EQ(old.column("SELECT v FROM t ORDER BY v"), (std::vector<std::string>{"7", "8"}));
}

TEST(Restore, ACompanionThatCannotBeSetAsidePutsEverythingBack) {
  // Each round lets a different rename fail: the log, the shared-memory file, or the staged backup
  // on its way to the live name.
  for (const std::string failing : {"-wal", "-shm", "staged"}) {
    LiveDb d;
    TempDir work;
    const fs::path backup = make_backup(work, {1});
    SqliteFile open(d.live());
    open.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (7);");
    // The source path decides which call fails, and the others really move files. Moves made
    // before the failure must therefore be undone, and undoing them also passes through here, with
    // the set-aside names as sources.
    auto rename_fn = [&](const char* from, const char* to) -> int {
      std::string f = from;
      bool hit = failing == "staged" ? f == (d.config / "restore-in-progress.db").string()
                                     : f == d.live().string() + failing;
      if (hit) {
        // EBUSY is what turns up as "Device or resource busy" in the expected messages.
        errno = EBUSY;
        return -1;
      }
      return ::rename(from, to);
    };
    auto r = tolv::sync::swap_in_backup(d.config.path(), backup.string(), rename_fn);
    ASSERT_FALSE(r) << failing;
    EXPECT_EQ(r.error(), failing == "staged" ? "Couldn't put the backup in place: Device or resource busy"
                                             : "Couldn't set the current data aside: Device or resource busy");
    EXPECT_TRUE(fs::exists(d.live().string() + "-wal")) << failing;
    EXPECT_TRUE(fs::exists(d.live().string() + "-shm")) << failing;
    EXPECT_TRUE(set_aside_files(d.config.path()).empty()) << failing;
    // The connection opened before the attempt must still work on the same files. If the
    // companions had been replaced instead of moved back, a second connection would miss row 8.
    open.exec("INSERT INTO t VALUES (8)");
    SqliteFile again(d.live());
    EXPECT_EQ(again.column("SELECT v FROM t ORDER BY v"), (std::vector<std::string>{"7", "8"})) << failing;
  }
}

TEST(Restore, TwoRestoresInOneSecondKeepBothSetAsideFiles) {
  LiveDb d;
  TempDir work;
  const fs::path backup = make_backup(work, {1});
  // The live file may be plain text here: being set aside doesn't require a readable database, and
  // the content tells the two files apart.
  write_file(d.live(), "first data");
  ASSERT_TRUE(tolv::sync::swap_in_backup(d.config.path(), backup.string()));
  write_file(d.live(), "second data");
  ASSERT_TRUE(tolv::sync::swap_in_backup(d.config.path(), backup.string()));
  auto aside = set_aside_files(d.config.path());
  ASSERT_EQ(aside.size(), 2u);
  std::vector<std::string> contents{read_file(d.config / aside[0]), read_file(d.config / aside[1])};
  // Which of the two names sorts first isn't part of the rule, so the contents are compared
  // sorted.
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first data", "second data"}));
}

// A kill before each rename of a restore (and none): the next start finds the old data or the restored
// copy, whole, and the old log never replays into the restored copy.
TEST(Restore, AKillAtAnyStepLeavesTheOldOrTheRestoredData) {
  const std::vector<std::string> old_rows{"7", "8"}, restored_rows{"1", "2"};
  // Numbers past the last rename never fire, which covers the restore that runs to its end.
  for (int kill_at = 1; kill_at <= 6; ++kill_at) {
    LiveDb d;
    TempDir work;
    const fs::path backup = make_backup(work, {1, 2});
    {
      // Row 7 is in the main file before the fork, and row 8 is added by the child in its log. The
      // connection is closed first because SQLite connections must not be carried across a fork.
      SqliteFile seed(d.live());
      seed.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (7);");
    }
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The running program: a connection with a change only in its log, then the restore.
      SqliteFile open(d.live());
      open.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; INSERT INTO t VALUES (8);");
      int renames = 0;
      auto rename_fn = [&](const char* from, const char* to) -> int {
        // Leaving here acts like a kill: no destructor runs, the connection isn't closed, and
        // SQLite gets no chance to checkpoint or delete its log.
        if (++renames == kill_at) ::_exit(9);
        return ::rename(from, to);
      };
      (void)tolv::sync::swap_in_backup(d.config.path(), backup.string(), rename_fn);
      ::_exit(0);
    }
    int status = 0;
    // The child must be gone before the parent opens the files, since its locks end with it.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // This is the clean-up of the next start. It has to bring any half-done state to one of the
    // two allowed results.
    tolv::sync::finish_interrupted_restore(d.config.path());
    // Before the third rename two have been made, and from there on the restore is carried
    // through. With kill_at 1 or 2 the old data stays.
    const bool restored = kill_at >= 3;
    SCOPED_TRACE("killed before rename " + std::to_string(kill_at));
    for (const char* left : {"restore-in-progress.db", "restore-in-progress.db.part"})
      EXPECT_FALSE(fs::exists(d.config / left)) << left;
    {
      SqliteFile now(d.live());
      EXPECT_EQ(now.column("PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
      // Row 8 was in the log alone, so finding it in the old rows shows that the log kept its
      // place beside its database. Rows 1 and 2 alone show that no old log was played into the
      // restored copy.
      EXPECT_EQ(now.column("SELECT v FROM t ORDER BY v"), restored ? restored_rows : old_rows);
    }
    auto aside = set_aside_files(d.config.path());
    if (restored) {
      ASSERT_FALSE(aside.empty());
      SqliteFile before(d.config / aside[0]);
      EXPECT_EQ(before.column("SELECT v FROM t ORDER BY v"), old_rows);
    } else {
      // When the old data stays live, no set-aside copy of it may remain.
      EXPECT_TRUE(aside.empty());
    }
  }
}

// The whole road: back up, change the data, restore through the command, restart, find the backed-up rows.
TEST(Restore, RoundTripBringsBackTheBackedUpRowsAndRestarts) {
  // The log folder is declared before the probe, so it is still there while the child is being
  // stopped.
  TempDir xdg, folder, logs;
  const fs::path config = xdg.path() / "com.brenvoldt.tolvandreksa";
  fs::create_directories(config);
  const fs::path live = config / "tolvandreksa.db";
  {
    SqliteFile db(live);
    db.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);");
    // The snapshot holds rows 1 and 2; the change further down reaches the live file alone.
    db.exec("VACUUM INTO '" + (config / "backup-in-progress.db").string() + "'");
  }
  auto stored = tolv::sync::store_backup(config, (config / "backup-in-progress.db").string(), folder.path().string(),
                                         "2025-03-04 1705", 30);
  ASSERT_TRUE(stored) << stored.error();
  {
    SqliteFile db(live);
    // Now the live data is 2 and 3 against 1 and 2 in the backup, so either side can be recognised
    // after the swap.
    db.exec("DELETE FROM t WHERE v = 1; INSERT INTO t VALUES (3);");
  }
  const fs::path log = logs / "probe.log";
  // The restore runs in a process of its own, with the configuration folder given through its
  // environment, so neither the restart nor the variable touches this test.
  tolv::testing::ChildProcess probe({TOLV_RESTORE_PROBE, *stored}, log, {"XDG_CONFIG_HOME=" + xdg.path().string()});
  // running() reaps the probe when it ends. If it hangs, the failure message includes its log.
  EXPECT_TRUE(tolv::testing::wait_until([&] { return !probe.running(); }, "the restore probe to end",
                                        [&] { return read_file(log); }));
  EXPECT_EQ(read_file(log), "restarted 1 2\n");
  auto aside = set_aside_files(config);
  ASSERT_EQ(aside.size(), 1u);
  SqliteFile old(config / aside[0]);
  // The set-aside file holds the state from just before the restore, including the changes made
  // after the backup.
  EXPECT_EQ(old.column("SELECT v FROM t ORDER BY v"), (std::vector<std::string>{"2", "3"}));
}

}  // namespace
