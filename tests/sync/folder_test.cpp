/*
 * Runs the sync folder functions against real temporary directories: path resolution first, then
 * write, read, list and remove, and at the end the computer name, the default folder and the
 * machine id. Most tests build a folder on disk, call a function with the root as text and a path
 * relative to it, then compare the files left behind or the exact error sentence. A refusal comes
 * back as a value with error(), not as an exception. Tests that change environment variables do so
 * through Env, so the next test finds the process as it was.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

#include "sync/commands.h"
#include "sync/folder.h"
#include "tests/support/testsupport.h"

namespace fs = std::filesystem;
using tolv::testing::read_file;
using tolv::testing::TempDir;
using tolv::testing::write_file;

namespace {

// Sets (or, with nullopt, removes) environment variables for one test and puts them back afterwards.
class Env {
 public:
  // Changes the process environment at once; a nullopt value removes the variable, which is not
  // the same as setting it to empty text.
  void set(const char* name, std::optional<std::string> value) {
    // Just the first call for a name records the old value. A test that removes HOME, sets it and
    // removes it again would otherwise save its own value and restore that at the end.
    if (!saved_.count(name)) {
      // getenv points into the environment, which setenv may change, so the text is copied. Null
      // means the variable was absent and is kept as nullopt, so the destructor removes it again.
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~Env() {
    for (auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }

 private:
  // The value each touched name had before the test; nullopt marks one that did not exist.
  std::map<std::string, std::optional<std::string>> saved_;
};

// One table covers both outcomes: answer is the resolved path when the call succeeds and the error
// sentence when it is refused.
TEST(SyncPath, RefusesEverythingOutsideTheRoot) {
  const std::string outside = "That path isn't inside the sync folder.";
  struct Case {
    std::string root, path, answer;
  };
  // Backslashes separate parts as slashes do, and a drive prefix counts as absolute on this
  // platform too. A leading "./" is refused while a "." further in is dropped, and "a..b" passes
  // because its dots are only part of a name. The length 12 keeps the null byte and the text
  // behind it; without it the string would end at "a". Blanks around the root are trimmed, so "
  // /r/ " with an empty path gives "/r/".
  const Case cases[] = {
      {"/r", "../x", outside},
      {"/r", "/x", outside},
      {"/r", "\\x", outside},
      {"/r", "C:x", outside},
      {"/r", "c:\\x", outside},
      {"/r", "./x", outside},
      {"/r", "a/../../x", outside},
      {"/r", "a\\..\\x", outside},
      {"/r", "..", outside},
      {"/r", std::string("a\0/../../etc", 12), outside},
      {"r", "x", "The sync folder path isn't complete."},
      {"  ", "x", "The sync folder path isn't complete."},
      {"/r", "a/./b", "/r/a/b"},
      {"/r", "devices\\abc\\meta.json", "/r/devices/abc/meta.json"},
      {" /r/ ", "", "/r/"},
      {"/r", "a..b/c", "/r/a..b/c"},
  };
  for (const auto& c : cases) {
    auto r = tolv::sync::resolve_sync_path(c.root, c.path);
    EXPECT_EQ(r ? r->string() : r.error(), c.answer) << c.root << " | " << c.path;
  }
}

TEST(SyncPath, ExpandsTheHomeFolderFromHomeThenUserProfile) {
  Env env;
  env.set("HOME", std::nullopt);
  env.set("USERPROFILE", "/profiles/ann");
  EXPECT_EQ(tolv::sync::resolve_sync_path("~/Sync", "x")->string(), "/profiles/ann/Sync/x");
  // USERPROFILE is still set here, so this result shows that HOME comes first.
  env.set("HOME", "/home/ann");
  EXPECT_EQ(tolv::sync::resolve_sync_path("~/Sync", "x")->string(), "/home/ann/Sync/x");
  env.set("HOME", std::nullopt);
  env.set("USERPROFILE", std::nullopt);
  // With neither variable the tilde can't become a full path, and the answer is the same one a
  // relative root gets.
  EXPECT_EQ(tolv::sync::resolve_sync_path("~/Sync", "x").error(), "The sync folder path isn't complete.");
}

TEST(SyncFiles, WriteReadListRemove) {
  TempDir root;
  const std::string r = root.path().string();
  // devices/abc does not exist yet, so the write has to make the folders on the way.
  ASSERT_TRUE(tolv::sync::sync_write(r, "devices/abc/meta.json", "{\"id\":\"abc\"}"));
  EXPECT_EQ(read_file(root / "devices/abc/meta.json"), "{\"id\":\"abc\"}");
  // The write goes through a temporary name, and one left behind would show up here as a second
  // entry.
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(root / "devices/abc")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"meta.json"});
  // Replacing keeps exactly the new text, also when it is shorter.
  ASSERT_TRUE(tolv::sync::sync_write(r, "devices/abc/meta.json", "{}"));
  // The first star opens the result, the second the optional text inside it.
  EXPECT_EQ(**tolv::sync::sync_read(r, "devices/abc/meta.json"), "{}");
  // A missing file is a success that holds no text, so a caller can tell it from a file that could
  // not be read.
  EXPECT_FALSE(tolv::sync::sync_read(r, "devices/abc/none.json")->has_value());
  // Removing a file that isn't there succeeds, so a removal can be repeated without harm.
  EXPECT_TRUE(tolv::sync::sync_remove(r, "devices/abc/none.json"));

  // Neither the dot file nor the .tmp file may appear in the listing below, though both lie in the
  // folder.
  write_file(root / "devices/abc/.DS_Store", "x");
  write_file(root / "devices/abc/seg-00000001.json", "{}");
  write_file(root / "devices/abc/seg-00000002.tmp", "{");
  auto listed = *tolv::sync::sync_list(r, "devices/abc");
  // A directory gives its entries in no fixed order, so they are sorted before the comparison.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"meta.json", "seg-00000001.json"}));
  EXPECT_TRUE(tolv::sync::sync_list(r, "devices/none")->empty());
  // At this level the listing returns the computers' folder names; one level down it returns file
  // names.
  EXPECT_EQ(*tolv::sync::sync_list(r, "devices"), std::vector<std::string>{"abc"});
  {
    // A folder that can't be opened is not an empty one: read as empty, a pass would skip every computer.
    // Every fd is taken, so the listing's first open fails.
    int top = 0;
    // Finds the highest descriptor number in use. The iterator's own descriptor may be counted
    // too; it is free again after the loop, and the dup loop below takes it.
    for (auto& e : fs::directory_iterator("/proc/self/fd")) top = std::max(top, std::stoi(e.path().filename().string()));
    rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit tight = was;
    // The limit is one above the highest number allowed: with top at 9 it becomes 10, and 0 to 9
    // stay usable.
    tight.rlim_cur = static_cast<rlim_t>(top) + 1;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> taken;
    // dup takes the lowest free number each time, so this fills every gap below the limit until it
    // returns -1.
    for (int fd; (fd = ::dup(0)) >= 0;) taken.push_back(fd);
    auto refused = tolv::sync::sync_list(r, "devices");
    // The descriptors and the old limit are given back before anything is asserted. A failed
    // ASSERT leaves the test at once, and later tests would then be unable to open a file.
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &was);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("Couldn't list"), std::string::npos) << refused.error();
  }
  // A stray file where a computer's folder would be lists nothing, as a missing folder does.
  write_file(root / "devices/notes", "x");
  EXPECT_TRUE(tolv::sync::sync_list(r, "devices/notes")->empty());
  fs::remove(root / "devices/notes");

  ASSERT_TRUE(tolv::sync::sync_remove(r, "devices/abc/seg-00000001.json"));
  EXPECT_FALSE(fs::exists(root / "devices/abc/seg-00000001.json"));

  // The byte 0xff can't occur in UTF-8, so this file opens well but does not hold text, and the
  // read has to fail.
  write_file(root / "devices/abc/bad.json", std::string("\xff\xfe", 2));
  auto bad = tolv::sync::sync_read(r, "devices/abc/bad.json");
  ASSERT_FALSE(bad);
  // rfind with position 0 can match only at the start, which makes this a prefix check; the reason
  // after the colon is left open.
  EXPECT_EQ(bad.error().rfind("Couldn't read " + (root / "devices/abc/bad.json").string() + ": ", 0), 0u);

  // A name of this folder's own beside it, so nothing else in the shared temporary folder can stand there.
  const std::string outside = root.path().filename().string() + "-outside";
  // Both calls have run before the first comparison, and they share one result type, which the
  // braced list needs.
  for (auto res : {tolv::sync::sync_write(r, "../" + outside, "t"), tolv::sync::sync_remove(r, "/etc/passwd")})
    EXPECT_EQ(res.error(), "That path isn't inside the sync folder.");
  EXPECT_FALSE(fs::exists(root.path().parent_path() / outside));
}

// Whatever root page script names, only the folder's own layout is reached: nothing else on the disk is
// read, listed, written or removed through the sync commands.
TEST(SyncFiles, OnlyTheFoldersOwnFilesAreReached) {
  const std::string not_file = "That isn't a file TOLVANDREKSA keeps in the sync folder.";
  const std::string not_folder = "That isn't a folder TOLVANDREKSA keeps in the sync folder.";
  TempDir other;
  // The files planted here exist, so a refusal below can't be confused with a file that is merely
  // missing.
  fs::create_directories(other / "devices/.ssh");
  write_file(other / "hostname", "box");
  write_file(other / "config.json", "{\"auth\":\"token\"}");
  write_file(other / "devices/.ssh/id.json", "{}");
  const std::string r = other.path().string();
  // Each path breaks the layout in its own way, among them a JSON name the root doesn't use, a dot
  // in a computer's folder name, a wrong ending, a hidden file, a folder too many and a folder in
  // place of a file.
  for (const std::string path : {"hostname", "config.json", "devices/.ssh/id.json", "devices/a.b/meta.json",
                                 "devices/abc/meta.txt", "devices/abc/.meta.json", "devices/abc/x/meta.json", "devices"}) {
    auto read = tolv::sync::sync_read(r, path);
    // A success becomes a word that can't equal the refusal, so one comparison is enough and a
    // failing test prints what got through.
    EXPECT_EQ(read ? std::string("read") : read.error(), not_file) << path;
    auto wrote = tolv::sync::sync_write(r, path, "{}");
    EXPECT_EQ(wrote ? std::string("written") : wrote.error(), not_file) << path;
    auto removed = tolv::sync::sync_remove(r, path);
    EXPECT_EQ(removed ? std::string("removed") : removed.error(), not_file) << path;
  }
  // The empty path means the root itself, which is refused for listing just as the dotted, the too
  // deep and the unknown folder are.
  for (const std::string dir : {"", "devices/.ssh", "devices/abc/x", "other"}) {
    auto listed = tolv::sync::sync_list(r, dir);
    EXPECT_EQ(listed ? std::string("listed") : listed.error(), not_folder) << dir;
  }
  EXPECT_EQ(read_file(other / "hostname"), "box");
  EXPECT_EQ(read_file(other / "devices/.ssh/id.json"), "{}");
  // Several refused writes named this folder. It would exist now if the layout were checked only
  // after the parent folders had been made.
  EXPECT_FALSE(fs::exists(other / "devices/abc"));
  // The folder's own files stay reachable.
  ASSERT_TRUE(tolv::sync::sync_write(r, "main.json", "{}"));
  // Capitals, small letters, digits, underscore and hyphen are all accepted in a computer's folder
  // name.
  ASSERT_TRUE(tolv::sync::sync_write(r, "devices/Ab_9-z/seg-00000001.json", "{}"));
  EXPECT_EQ(**tolv::sync::sync_read(r, "devices/Ab_9-z/seg-00000001.json"), "{}");
  EXPECT_EQ(*tolv::sync::sync_list(r, "devices/Ab_9-z"), std::vector<std::string>{"seg-00000001.json"});
}

TEST(SyncFiles, WriteFailuresNameThePathAndLeaveTheOldFile) {
  TempDir root;
  const std::string r = root.path().string();
  // A plain file in the place of the folder makes the mkdir fail even when the tests run with full
  // rights, which a permission change would not.
  write_file(root / "devices", "a file where a folder should be");
  auto made = tolv::sync::sync_write(r, "devices/abc/meta.json", "{}");
  ASSERT_FALSE(made);
  // When making the folder fails, the message names that folder and not the file that was to be
  // written.
  EXPECT_EQ(made.error().rfind("Couldn't make " + (root / "devices/abc").string() + ": ", 0), 0u) << made.error();

  ASSERT_TRUE(tolv::sync::sync_write(r, "main.json", "old"));
  // main.json is written through main.tmp. A folder of that name with something in it can neither
  // be opened for writing nor cleared away as a single entry, so the write stops before main.json
  // is touched.
  fs::create_directories(root / "main.tmp" / "blocker");
  auto wrote = tolv::sync::sync_write(r, "main.json", "new");
  ASSERT_FALSE(wrote);
  // The path in the message is the one the caller asked for, although the obstacle stands at the
  // temporary name.
  EXPECT_EQ(wrote.error(), "Couldn't write " + (root / "main.json").string() + ": Is a directory");
  EXPECT_EQ(read_file(root / "main.json"), "old");
}

// Other computers and cloud clients write the sync folder too: whatever they plant, nothing outside the
// root is read, written or removed, and each refusal is a sentence.
TEST(SyncFiles, PlantedEntriesNeverReachOutsideTheRoot) {
  const std::string link_refused = "a link is in the way, and links inside the sync folder aren't followed";
  TempDir outside;
  write_file(outside / "secret.txt", "keep");
  // Called at the end of each block below: the file keeps its text and nothing has been added
  // beside it.
  auto outside_intact = [&] {
    EXPECT_EQ(read_file(outside / "secret.txt"), "keep");
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(outside.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"secret.txt"});
  };
  // The size is compared first because the subtraction would wrap around for a text shorter than
  // the tail, and compare would then throw.
  auto ends = [](const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };

  {  // a link under the temporary name the next write uses
    TempDir root;
    const std::string r = root.path().string();
    fs::create_directories(root / "devices/k");
    // A write that opened meta.tmp through this link would overwrite secret.txt. It has to succeed
    // all the same and leave a plain meta.json.
    fs::create_symlink(outside / "secret.txt", root / "devices/k/meta.tmp");
    ASSERT_TRUE(tolv::sync::sync_write(r, "devices/k/meta.json", "{\"a\":1}"));
    EXPECT_EQ(read_file(root / "devices/k/meta.json"), "{\"a\":1}");
    // symlink_status looks at the entry itself, so a link left behind would be noticed even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "devices/k/meta.tmp")));
    outside_intact();
  }
  {  // a folder link on the way
    TempDir root;
    const std::string r = root.path().string();
    // The link is the first part of each path below, so all four operations have to stop there and
    // not just look at the last name.
    fs::create_directory_symlink(outside.path(), root / "devices");
    auto read = tolv::sync::sync_read(r, "devices/k/secret.json");
    ASSERT_FALSE(read);
    EXPECT_TRUE(ends(read.error(), link_refused)) << read.error();
    auto listed = tolv::sync::sync_list(r, "devices");
    ASSERT_FALSE(listed);
    EXPECT_TRUE(ends(listed.error(), link_refused)) << listed.error();
    auto removed = tolv::sync::sync_remove(r, "devices/k/secret.json");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(ends(removed.error(), link_refused)) << removed.error();
    auto wrote = tolv::sync::sync_write(r, "devices/k/new.json", "{}");
    ASSERT_FALSE(wrote);
    EXPECT_TRUE(ends(wrote.error(), link_refused)) << wrote.error();
    outside_intact();
  }
  {  // a file link, a FIFO (also behind a link) and an oversize file
    TempDir root;
    const std::string r = root.path().string();
    const fs::path k = root / "devices/k";
    fs::create_directories(k);
    fs::create_symlink(outside / "secret.txt", root / "main.json");
    // Opening a FIFO for reading normally waits for a writer. None comes here, so a read that took
    // it for a file would hang the test.
    ASSERT_EQ(::mkfifo((k / "pipe.json").c_str(), 0644), 0);
    fs::create_symlink(k / "pipe.json", k / "pipe-link.json");
    {
      // The stream makes an empty file and closes it at the end of the block, so resize_file finds
      // it there.
      std::ofstream big(k / "big.json");
    }
    // 256 << 20 is 268435456 bytes, and one byte more is the smallest size that is larger than the
    // limit.
    fs::resize_file(k / "big.json", (uint64_t(256) << 20) + 1);  // sparse: no disk used
    struct Case {
      const char* path;
      std::string tail;
    } cases[] = {
        {"main.json", link_refused},
        {"devices/k/pipe.json", "it isn't a plain file"},
        {"devices/k/pipe-link.json", link_refused},
        {"devices/k/big.json", "it is larger than 256 MB"},
    };
    for (const auto& c : cases) {
      auto read = tolv::sync::sync_read(r, c.path);
      ASSERT_FALSE(read) << c.path;
      EXPECT_EQ(read.error(), "Couldn't read " + (root / c.path).string() + ": " + c.tail);
    }
    auto listed = *tolv::sync::sync_list(r, "devices/k");
    // big.json is listed although reading it was refused: the listing goes by name and kind, not
    // by size.
    EXPECT_EQ(listed, std::vector<std::string>{"big.json"}) << "links and pipes are not listed";
    // Writing over a link replaces the link; removing a link removes only the link.
    ASSERT_TRUE(tolv::sync::sync_write(r, "main.json", "{}"));
    // is_symlink does not follow the entry, so this fails if the write went through the link
    // instead of replacing it.
    EXPECT_FALSE(fs::is_symlink(root / "main.json"));
    EXPECT_EQ(read_file(root / "main.json"), "{}");
    ASSERT_TRUE(tolv::sync::sync_remove(r, "devices/k/pipe-link.json"));
    EXPECT_TRUE(fs::exists(k / "pipe.json"));
    outside_intact();
  }
}

TEST(SyncFiles, EmptyPathsAreRefusedForWritesAndRemovals) {
  TempDir parent;
  // The root gets a parent of its own, so that a temporary file named after the root would be seen
  // beside it.
  const fs::path root = parent / "Sync";
  fs::create_directories(root);
  auto wrote = tolv::sync::sync_write(root.string(), "", "x");
  ASSERT_FALSE(wrote);
  // Joined to the root, an empty path is the root itself. It resolves without error, as the table
  // above shows, so writing and removing need this refusal of their own.
  EXPECT_EQ(wrote.error(), "That path doesn't name a file in the sync folder.");
  auto removed = tolv::sync::sync_remove(root.string(), "");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), "That path doesn't name a file in the sync folder.");
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(parent.path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"Sync"}) << "nothing written beside the root";
  EXPECT_TRUE(fs::is_empty(root));
}

TEST(ComputerName, FallsBackThroughHostNameToThisComputer) {
  Env env;
  // Comes before HOSTNAME, so whatever the test machine has in that variable does not matter here.
  env.set("COMPUTERNAME", "STUDIO-PC");
  EXPECT_EQ(*tolv::sync::sync_computer_name(), "STUDIO-PC");
  env.set("COMPUTERNAME", std::nullopt);
  env.set("HOSTNAME", "laptop");
  EXPECT_EQ(*tolv::sync::sync_computer_name(), "laptop");
  env.set("HOSTNAME", std::nullopt);
  // gethostname may leave a cut name without its ending null. The buffer starts as zeros and the
  // call gets one byte less, so the last byte stays null.
  char buf[256] = {};
  ::gethostname(buf, sizeof buf - 1);
  // An empty buffer means the call failed or the name is empty, and then the fixed text is
  // expected.
  EXPECT_EQ(*tolv::sync::sync_computer_name(), buf[0] ? std::string(buf) : "This computer");
}

// The folders are added from the least to the most preferred, so each new one has to win over
// those already there. The answers keep the tilde, which resolve_sync_path expands later.
TEST(DefaultSyncFolder, TakesTheFirstCloudFolderThere) {
  TempDir home;
  Env env;
  env.set("HOME", home.path().string());
  // Documents is the fallback and is returned even though this home has no such folder.
  EXPECT_EQ(*tolv::sync::sync_default_folder(), "~/Documents/TOLVANDREKSA Sync");
  fs::create_directories(home / "OneDrive");
  EXPECT_EQ(*tolv::sync::sync_default_folder(), "~/OneDrive/TOLVANDREKSA Sync");
  fs::create_directories(home / "Library/Mobile Documents/com~apple~CloudDocs");
  EXPECT_EQ(*tolv::sync::sync_default_folder(), "~/Library/Mobile Documents/com~apple~CloudDocs/TOLVANDREKSA Sync");
  fs::create_directories(home / "Dropbox");
  EXPECT_EQ(*tolv::sync::sync_default_folder(), "~/Dropbox/TOLVANDREKSA Sync");
}

TEST(MachineId, LastWordOfTheFirstReadableFile) {
  TempDir d;
  write_file(d / "id", "  3f2504e04f8911d39a0c0305e82c3301\n");
  write_file(d / "empty", " \n\t");
  // The missing file is passed over and the next one is read, with the blanks and the newline
  // around its word dropped.
  EXPECT_EQ(*tolv::sync::machine_id_from({d / "missing", d / "id"}), "3f2504e04f8911d39a0c0305e82c3301");
  EXPECT_EQ(tolv::sync::machine_id_from({d / "empty"}).error(), "Couldn't read this PC's id.");
  // A file that can't be read gives the system's message, while one that holds only blanks gives
  // the fixed sentence.
  EXPECT_EQ(tolv::sync::machine_id_from({d / "missing"}).error(), "No such file or directory");
  auto real = tolv::sync::machine_id();
  // Whether the test machine has an id is not up to the test, so success is demanded only where
  // this file has content.
  if (fs::exists("/etc/machine-id") && !read_file("/etc/machine-id").empty()) {
    EXPECT_TRUE(real) << real.error();
  }
}

}  // namespace
