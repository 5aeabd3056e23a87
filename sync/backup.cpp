// Database backups: the copy is made by the front end (VACUUM INTO); this side names its temporary file,
// moves it into the backup folder, prunes, lists, and swaps a chosen copy in on restore.
#include "sync/backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "config/app_config.h"
#include "shell/system_error.h"
#include "shell/trim.h"
#include "store/commands.h"
#include "sync/commands.h"
#include "sync/files.h"
#include "bridges/bridges.h"

namespace fs = std::filesystem;

namespace tolv::sync {

shell::JsonOut to_json_value(const BackupEntry& e) {
  shell::JsonOut o = shell::JsonOut::object();
  o["name"] = e.name;
  o["path"] = e.path;
  o["bytes"] = e.bytes;
  o["modified"] = e.modified;
  return o;
}

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A name that stays one file name inside the backup folder.
bool plain_backup_name(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

// Trimmed, with a leading "~/" taken from HOME.
std::string resolve_folder(const std::string& folder) { return store::expand_home(shell::trim(folder)); }

// Copies src into the folder under a hidden temporary name, syncs it and renames it over the target,
// so that a crash at any point leaves either the old target or the whole new one.
Result<void> copy_into(const fs::path& src, const fs::path& target) {
  const fs::path part = target.parent_path() / ("." + target.filename().string() + ".part");
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(shell::system_error_text(errno));
  // The folder may be shared: whatever sits under the part name is removed, never written through.
  if (::unlink(part.c_str()) != 0 && errno != ENOENT) {
    int err = errno;
    ::close(in);
    return fail(shell::system_error_text(err));
  }
  int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (out < 0) {
    int err = errno;
    ::close(in);
    return fail(shell::system_error_text(err));
  }
  auto give_up = [&](int err) -> Result<void> {
    ::close(in);
    ::close(out);
    ::unlink(part.c_str());
    return fail(shell::system_error_text(err));
  };
  std::vector<char> storage(1 << 20);
  char* buf = storage.data();
  for (;;) {
    ssize_t n = ::read(in, buf, storage.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return give_up(errno);
      }
      done += w;
    }
  }
  if (::fsync(out) != 0) return give_up(errno);
  ::close(in);
  if (::close(out) != 0) {
    int err = errno;
    ::unlink(part.c_str());
    return fail(shell::system_error_text(err));
  }
  if (::rename(part.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(part.c_str());
    return fail(shell::system_error_text(err));
  }
  return {};
}

// Hidden part files of earlier copies that never finished (".TOLVANDREKSA backup <name>.db.part").
void remove_stale_parts(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const std::string head = std::string(".") + kBackupPrefix;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.rfind(head, 0) == 0 && ends_with(name, ".db.part")) ::unlink(it->path().c_str());
  }
}

// Keeps the just-stored backup and the newest keep-1 others.
void prune(const fs::path& folder, const fs::path& stored, uint64_t keep) {
  const uint64_t limit = std::max<uint64_t>(keep, 1);
  uint64_t others = 0;
  const std::string stored_name = stored.filename().string();
  for (const auto& e : list_backup_files(folder)) {
    if (fs::path(e.path).filename().string() == stored_name) continue;
    if (others + 1 < limit) {
      ++others;
      continue;
    }
    std::error_code ec;
    fs::remove(e.path, ec);
  }
}

}  // namespace

std::vector<BackupEntry> list_backup_files(const fs::path& folder, std::error_code* failed) {
  std::vector<BackupEntry> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder not made yet holds no backups; one that can't be read is not an empty one.
  if (ec) {
    if (failed && ec != std::errc::no_such_file_or_directory) *failed = ec;
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      if (failed) *failed = ec;
      return out;
    }
    const fs::path p = it->path();
    const std::string name = lossy_text(p.filename().string());
    if (name.size() <= 19 || name.rfind(kBackupPrefix, 0) != 0 || !ends_with(name, ".db")) continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_mtim.tv_sec < 0) continue;
    BackupEntry e;
    e.name = name;
    e.path = p.string();
    e.bytes = static_cast<uint64_t>(st.st_size);
    e.modified = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
    out.push_back(std::move(e));
  }
  std::stable_sort(out.begin(), out.end(), [](const BackupEntry& a, const BackupEntry& b) { return a.modified > b.modified; });
  return out;
}

Result<std::string> store_backup(const fs::path& config_dir, const std::string& tmp, const std::string& folder,
                                 const std::string& name, uint64_t keep) {
  if (!plain_backup_name(name)) return fail("That backup name isn't a plain name.");
  // Only the copy this program just made may be moved: any other path would let a caller move files.
  const fs::path expected = config_dir / kBackupTmpName;
  if (fs::path(tmp).lexically_normal() != expected.lexically_normal())
    return fail("That isn't the backup copy TOLVANDREKSA just made.");
  const fs::path dir = resolve_folder(folder);
  if (!dir.is_absolute()) return fail("The backup folder path isn't complete.");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("Couldn't make " + dir.string() + ": " + ec.message());
  const fs::path target = dir / (std::string(kBackupPrefix) + name + ".db");

  auto synced = sync_file(expected);
  if (!synced) return fail("Couldn't save the backup: " + synced.error());
  if (::rename(expected.c_str(), target.c_str()) == 0) {
    sync_folder(dir);
    sync_folder(config_dir);
  } else {
    // Typically another file system (a cloud folder on another drive). Part files left by a copy that
    // was cut off are ours to clear first.
    remove_stale_parts(dir);
    auto copied = copy_into(expected, target);
    if (!copied) return fail("Couldn't save the backup: " + copied.error());
    sync_folder(dir);
    ::unlink(expected.c_str());
  }
  prune(dir, target, keep);
  return target.string();
}

namespace {

// Writes what the log holds into the database file itself, so the set-aside file is complete alone and
// no log is left that could be replayed into the restored copy.
void checkpoint(const fs::path& db_path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
}

bool exists_here(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

Result<void> swap_in_backup(const fs::path& config_dir, const std::string& file, const RenameFn& rename_file) {
  auto read = read_whole(file);
  if (read.missing) return fail("Couldn't read that backup: " + shell::system_error_text(ENOENT));
  if (!read.error.empty()) return fail("Couldn't read that backup: " + read.error);
  static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  if (read.data.size() < 100 || std::memcmp(read.data.data(), kMagic, 16) != 0)
    return fail("That file isn't a TOLVANDREKSA backup.");

  std::error_code ec;
  fs::create_directories(config_dir, ec);
  // The staged copy gets its final name only once it is whole on disk, so a start after a kill can tell a
  // complete one (finish the restore) from a partial one (drop it).
  const fs::path staged = config_dir / kStagedName;
  const fs::path staging = config_dir / kStagingName;
  auto wrote = write_synced(staging, read.data);
  if (!wrote) return fail("Couldn't stage the backup: " + wrote.error());
  if (rename_file(staging.c_str(), staged.c_str()) != 0) {
    int err = errno;
    ::unlink(staging.c_str());
    return fail("Couldn't stage the backup: " + shell::system_error_text(err));
  }
  sync_folder(config_dir);

  const fs::path live = config_dir / kDatabaseName;
  if (exists_here(live)) checkpoint(live);

  // Set-aside files are never replaced: a second restore within the same second takes the next number.
  std::time_t t = std::time(nullptr);
  long long secs = t < 0 ? 0 : static_cast<long long>(t);
  auto aside_of = [&](long long s) { return config_dir / (kAsidePrefix + std::to_string(s) + ".db"); };
  // The main file goes aside first: while it is in place, nothing else has moved.
  const char* suffixes[] = {"", "-wal", "-shm"};
  for (;;) {
    bool taken = false;
    for (const char* sfx : suffixes) taken = taken || exists_here(aside_of(secs).string() + sfx);
    if (!taken) break;
    ++secs;
  }
  const fs::path aside = aside_of(secs);

  // Every rename done so far, undone in reverse when a later step fails.
  std::vector<std::pair<fs::path, fs::path>> moved;
  auto put_back = [&] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) rename_file(it->second.c_str(), it->first.c_str());
    sync_folder(config_dir);
  };
  for (const char* sfx : suffixes) {
    const fs::path from = live.string() + sfx;
    const fs::path to = aside.string() + sfx;
    if (!exists_here(from)) continue;
    if (rename_file(from.c_str(), to.c_str()) != 0) {
      int err = errno;
      put_back();
      return fail("Couldn't set the current data aside: " + shell::system_error_text(err));
    }
    moved.emplace_back(from, to);
  }
  if (rename_file(staged.c_str(), live.c_str()) != 0) {
    int err = errno;
    put_back();
    return fail("Couldn't put the backup in place: " + shell::system_error_text(err));
  }
  sync_folder(config_dir);
  return {};
}

void finish_interrupted_restore(const fs::path& config_dir) {
  const fs::path staged = config_dir / kStagedName;
  ::unlink((config_dir / kStagingName).c_str());
  if (!exists_here(staged)) return;
  const fs::path live = config_dir / kDatabaseName;
  if (exists_here(live)) {
    // Killed before the current data moved: it stays, the restore didn't happen.
    ::unlink(staged.c_str());
    sync_folder(config_dir);
    return;
  }
  // Killed after the current data was set aside: its log files that had not moved yet join it, so they
  // are never replayed into the restored copy.
  std::string newest;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(config_dir, ec)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(kAsidePrefix, 0) == 0 && n.size() > 3 && n.compare(n.size() - 3, 3, ".db") == 0) {
      // Same-length numbers compare as text; a longer one is larger.
      if (newest.empty() || n.size() > newest.size() || (n.size() == newest.size() && n > newest)) newest = n;
    }
  }
  for (const char* sfx : {"-wal", "-shm"}) {
    const fs::path left = live.string() + sfx;
    if (!exists_here(left)) continue;
    const fs::path to = config_dir / (newest + sfx);
    if (newest.empty() || exists_here(to) || ::rename(left.c_str(), to.c_str()) != 0) ::unlink(left.c_str());
  }
  ::rename(staged.c_str(), live.c_str());
  sync_folder(config_dir);
}

// ---- the commands ----

Result<std::string> backup_tmp_path(const shell::AppHandle&) {
  const fs::path p = fs::path(config::config_dir()) / kBackupTmpName;
  ::unlink(p.c_str());
  return p.string();
}

Result<std::string> backup_store(const std::string& tmp, const std::string& folder, const std::string& name,
                                 uint64_t keep) {
  return store_backup(config::config_dir(), tmp, folder, name, keep);
}

Result<std::vector<BackupEntry>> backup_list(const std::string& folder) {
  const fs::path dir = resolve_folder(folder);
  if (!dir.is_absolute()) return std::vector<BackupEntry>{};
  std::error_code failed;
  auto list = list_backup_files(dir, &failed);
  if (failed) return fail("Couldn't list the backups in " + dir.string() + ": " + failed.message() + ".");
  return list;
}

Result<std::string> backup_default_folder() {
  const char* home = std::getenv("HOME");
  std::string h = home && valid_text(home) ? home : "";
  std::error_code ec;
  if (fs::is_directory(h + "/Dropbox", ec)) return std::string("~/Dropbox/TOLVANDREKSA Backups");
  return std::string("~/Documents/TOLVANDREKSA Backups");
}

Result<void> restore_swap(const std::string& file) {
  // Only a backup file as the backup list shows them is swapped in: any other SQLite file on the disk
  // (another program's history or mail) would become readable to the page once restored.
  const fs::path p(file);
  const std::string name = p.filename().string();
  struct stat st {};
  if (!p.is_absolute() || name.size() <= std::strlen(kBackupPrefix) + 3 || name.rfind(kBackupPrefix, 0) != 0 ||
      !ends_with(name, ".db"))
    return fail("That file isn't a TOLVANDREKSA backup.");
  if (::lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail("That file isn't a TOLVANDREKSA backup.");
  return swap_in_backup(config::config_dir(), file);
}

Result<void> restart_after_restore() { return bridges::restart_program(); }

Result<void> restore_db(const shell::AppHandle&, const std::string& file) {
  auto swapped = restore_swap(file);
  if (!swapped) return swapped;
  return bridges::restart_program();
}

}  // namespace tolv::sync
