// The hosting commands against real servers: sshd (SFTP, plain and chrooted), vsftpd and Pure-FTPd (FTP, FTPS).
// Effects are checked on the servers' disks directly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "publish/commands.h"
#include "publish/text.h"
#include "shell/command.h"
#include "tests/publish/hosting_servers.h"
#include "shell/base64.h"

namespace tolv::publish {
namespace {

namespace fs = std::filesystem;
using shell::PublishFile;
using shell::ReadRequest;
using shell::UploadFile;
using testing::HostingServers;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One row of the server table in protocols(). Each test runs once per row, with the same
// expectations unless it asks for the protocol.
struct Protocol {
  std::string name;
  std::string protocol;         // the config's protocol field
  // A pointer to the method and not a port number, so that listing the rows starts no server;
  // SetUp calls it.
  int (HostingServers::*port)();
  bool absolute;                // basePath absolute on the server's disk, or relative to the login folder
  // The base folder lies in the jail, and the paths sent to the server start at the jail's root.
  bool chroot;
};

// GoogleTest finds this by argument type when it prints a parameter; without it, failures would
// show the struct as raw bytes.
void PrintTo(const Protocol& p, std::ostream* os) { *os << p.name; }

// Each test gets a fresh fixture but shares the running servers and their disk, so SetUp clears
// what an earlier test left. Tests act through the client functions with config() and check the
// result under site().
class Hosting : public ::testing::TestWithParam<Protocol> {
 protected:
  HostingServers& servers = HostingServers::get();

  void SetUp() override {
    // The first test of a row starts its server here; later ones get the same port back.
    port = (servers.*GetParam().port)();
    std::error_code ec;
    // The error_code version accepts a folder that isn't there. The base folder is not made again:
    // tests that need it beforehand call make_site().
    fs::remove_all(site(), ec);
    fs::remove_all(servers.scratch() / "local", ec);
    fs::create_directories(servers.scratch() / "local");
  }

  // The base folder on the server's disk.
  fs::path site() const { return (GetParam().chroot ? servers.jail_www() : servers.home()) / "site"; }

  // Points the client at site() in one of three spellings: /www/site inside the jail, the full
  // path on disk, or plain "site" relative to the login folder.
  SftpConfig config() const {
    SftpConfig c;
    c.host = "127.0.0.1";
    c.port = static_cast<uint16_t>(port);
    c.username = servers.user();
    // chroot is asked first because the sftp_chroot row sets absolute too, and a full disk path
    // would not exist inside the jail.
    if (GetParam().chroot)
      c.basePath = "/www/site";
    else
      c.basePath = GetParam().absolute ? site().string() : "site";
    c.protocol = GetParam().protocol;
    return c;
  }

  // Makes the base folder as the server's user would have it.
  void make_site() {
    // sftp_test makes the folder over the connection, so it belongs to the login from the start. A
    // failed ASSERT leaves just this helper; the calling test goes on and fails at its own checks.
    auto tested = sftp_test(config(), servers.password_source());
    ASSERT_TRUE(tested.ok()) << tested.error();
  }

  // A file on the server's disk, owned by the server's user like everything it wrote itself.
  void put(const fs::path& rel, const std::string& content) {
    // The test process makes the file and its folders under its own account. The whole base folder
    // is handed over afterwards, since new parent folders need the change as much as the file
    // does.
    fs::create_directories((site() / rel).parent_path());
    testing::write_file(site() / rel, content);
    servers.give_to_user(site());
  }

  // The path the server is asked for, for a path relative to the base folder.
  std::string remote(const std::string& rel) const { return remote_join(config().basePath, rel); }

  // Writes a source file for an upload and answers its path. SetUp makes the folder "local" but
  // nothing below it, so name must be a plain file name.
  fs::path local(const std::string& name, const std::string& content) {
    auto p = servers.scratch() / "local" / name;
    testing::write_file(p, content);
    return p;
  }

  int port = 0;
};


// Established TCP connections to the server's port, as the kernel lists them.
int open_connections(int port) {
  // Counts the client's ends: there the server's port is the remote one, while the server's own
  // end of the same connection has it as the local port. So one connection counts once.
  int count = 0;
  for (auto table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // The first line of each table holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state;
      f >> slot >> local >> remote >> state;
      // Addresses read like 0100007F:0016, with the port in hex after the colon, here 22. State 01
      // is an established connection, so one that is closing no longer counts.
      auto rport = std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16);
      if (rport == port && state == "01") ++count;
    }
  }
  return count;
}

TEST_P(Hosting, TestCreatesTheBaseFolderAndAnswersTheSuccessText) {
  auto r = sftp_test(config(), servers.password_source());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "Logged in and the Snapshot folder is reachable.");
  EXPECT_TRUE(fs::is_directory(site()));
  // The client must have closed its connection by the time it answers; the same check ends many
  // tests below.
  EXPECT_EQ(open_connections(port), 0);
}

TEST_P(Hosting, PublishWritesNestedFilesCreatingTheirFolders) {
  // The explicit length is needed because a string built from the literal alone would stop at its
  // leading zero byte.
  std::string binary("\x00\xff\x10page\r\n", 8);
  // Mixes a path with a leading slash, a folder first made on the way to a deeper one, bytes that
  // a text-mode transfer would change, and a file without content.
  std::vector<PublishFile> files = {{"index.html", tolv::shell::base64_encode("<h1>hi</h1>")},
                                    {"/a/b/c/deep.bin", tolv::shell::base64_encode(binary)},
                                    {"a/b/again.txt", tolv::shell::base64_encode("x")},
                                    {"empty.txt", ""}};
  // Enough files for many data connections in a row (FTPS servers may demand TLS session reuse on each).
  for (int i = 0; i < 12; ++i) files.push_back({"pages/p" + std::to_string(i) + ".html", tolv::shell::base64_encode(std::to_string(i))});
  auto r = sftp_publish(config(), files, servers.password_source());
  ASSERT_TRUE(r.ok()) << r.error();
  // The 4 files listed plus the 12 pages; folders and index files the client makes on the way are
  // not counted.
  EXPECT_EQ(*r, 16u);
  EXPECT_EQ(testing::read_file(site() / "index.html"), "<h1>hi</h1>");
  EXPECT_EQ(testing::read_file(site() / "pages/p11.html"), "11");
  EXPECT_EQ(testing::read_file(site() / "a/b/c/deep.bin"), binary);
  EXPECT_EQ(testing::read_file(site() / "a/b/again.txt"), "x");
  // Checked before the size, because file_size throws on a missing file. Empty base64 must still
  // produce a file.
  EXPECT_TRUE(fs::exists(site() / "empty.txt"));
  EXPECT_EQ(fs::file_size(site() / "empty.txt"), 0u);

  // Publishing again replaces the content.
  ASSERT_TRUE(sftp_publish(config(), {{"index.html", tolv::shell::base64_encode("v2")}}, servers.password_source()).ok());
  EXPECT_EQ(testing::read_file(site() / "index.html"), "v2");
  EXPECT_EQ(open_connections(port), 0);

  // An empty batch is a success with a count of 0.
  auto none = sftp_publish(config(), {}, servers.password_source());
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(*none, 0u);
}

TEST_P(Hosting, PublishStopsAtTheFirstBadFileKeepingEarlierOnes) {
  // One byte encodes to four characters such as "QQ==", so the bare "QQ" fails as base64. It is
  // the second of three files, which shows what happens both before and after the failure.
  auto bad64 = sftp_publish(config(), {{"one.txt", tolv::shell::base64_encode("1")}, {"dir/two.txt", "QQ"}, {"three.txt", tolv::shell::base64_encode("3")}},
                            servers.password_source());
  ASSERT_FALSE(bad64.ok());
  EXPECT_EQ(bad64.error(), "Invalid padding");
  EXPECT_EQ(testing::read_file(site() / "one.txt"), "1");
  EXPECT_TRUE(fs::is_directory(site() / "dir"));  // folders come before the decoding
  EXPECT_FALSE(fs::exists(site() / "three.txt"));
}

// One connection carries the whole batch: folders already made are not asked for again (siblings and deeper
// folders under them still are), and the send buffer outlives each file, so sizes around it are mixed.
TEST_P(Hosting, ABatchOfPagesInNestedFoldersArrivesByteExact) {
  // The empty name is the base folder itself. Seven folders against six sizes share no common
  // factor, so the pairs would repeat after 42 files, and the 40 sent are all different pairs.
  const std::vector<std::string> folders = {"s/a", "", "s/b", "s/a/deep/er", "s", "t/u", "s/a/deep"};
  const std::vector<size_t> sizes = {2000, 0, 2 * 1024 * 1024 + 3, 1, 70'000, 5};
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::vector<PublishFile> files;
  std::vector<std::pair<std::string, std::string>> expected;
  for (size_t i = 0; i < 40; ++i) {
    std::string bytes(sizes[i % sizes.size()], '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    const std::string& dir = folders[i % folders.size()];
    // For i = 1 the folder is empty and the path is f1.bin with 0 bytes; for i = 2 it is
    // s/b/f2.bin with 2,097,155 bytes.
    std::string path = (dir.empty() ? "" : dir + "/") + "f" + std::to_string(i) + ".bin";
    files.push_back({path, tolv::shell::base64_encode(bytes)});
    // The bytes are moved away here, so the encoding above has to come first.
    expected.push_back({path, std::move(bytes)});
  }
  auto r = sftp_publish(config(), files, servers.password_source());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, files.size());
  for (const auto& [path, bytes] : expected) {
    ASSERT_TRUE(fs::exists(site() / path)) << path;
    EXPECT_EQ(fs::file_size(site() / path), bytes.size()) << path;
    // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of binary, as
    // EXPECT_EQ would.
    EXPECT_TRUE(testing::read_file(site() / path) == bytes) << path;
  }
}

// A plain file sits where the third upload needs a folder. The two files before it stay on the
// server, the one after it isn't sent, and the file in the way keeps its content.
TEST_P(Hosting, AFileThatCantBeWrittenMidBatchFailsTheBatchThere) {
  make_site();
  put("blocked", "a file where a folder is wanted");
  std::vector<PublishFile> files = {{"a/one.html", tolv::shell::base64_encode("1")},
                                    {"a/two.html", tolv::shell::base64_encode("2")},
                                    {"blocked/three.html", tolv::shell::base64_encode("3")},
                                    {"a/four.html", tolv::shell::base64_encode("4")}};
  auto r = sftp_publish(config(), files, servers.password_source());
  ASSERT_FALSE(r.ok());
  // The reason in the middle is left unchecked; the start and the path are what the test fixes.
  EXPECT_THAT(r.error(), StartsWith("Couldn't write "));
  EXPECT_THAT(r.error(), HasSubstr("blocked/three.html"));
  EXPECT_EQ(testing::read_file(site() / "a/one.html"), "1");
  EXPECT_EQ(testing::read_file(site() / "a/two.html"), "2");
  EXPECT_FALSE(fs::exists(site() / "a/four.html"));
  EXPECT_EQ(testing::read_file(site() / "blocked"), "a file where a folder is wanted");
}

// A folder the login can't write to leaves the folders below it unmade; the answer names that folder rather
// than the server's "no such file" for the file in a missing folder.
TEST_P(Hosting, AFolderThatIsNotWritableIsNamed) {
  make_site();
  // The folder has to exist and hold its file before its mode is closed.
  put("closed/old.html", "o");
  ::chmod((site() / "closed").c_str(), 0555);
  auto r = sftp_publish(config(), {{"closed/new/deeper/x.html", tolv::shell::base64_encode("x")}}, servers.password_source());
  ::chmod((site() / "closed").c_str(), 0755);
  // The mode is put back before this check, because a failing ASSERT returns at once and would
  // leave the folder closed.
  ASSERT_FALSE(r.ok());
  // Of the path closed/new/deeper/x.html the answer names closed, the last folder that exists, and
  // new, the first one that couldn't be made.
  EXPECT_EQ(r.error(), "Couldn't write " + remote("closed/new/deeper/x.html") + ": the folder " + remote("closed") +
                           " isn't writable for this login, so new couldn't be made in it.");
  EXPECT_FALSE(fs::exists(site() / "closed/new"));
}

// Writes and reads fail with "Bad path", while removals and folder listings pass over such paths
// and succeed with nothing done.
TEST_P(Hosting, PathsWithDotDotAreRefusedAndNothingIsTouched) {
  make_site();
  put("keep/file.txt", "k");
  // Next to the base folder, which is where ../escaped.txt would land. SetUp doesn't clear that
  // place, so a leftover is removed first.
  auto escape = site().parent_path() / "escaped.txt";
  std::error_code ec;
  fs::remove(escape, ec);

  auto pub = sftp_publish(config(), {{"../escaped.txt", tolv::shell::base64_encode("x")}, {"fine.txt", tolv::shell::base64_encode("y")}}, servers.password_source());
  ASSERT_FALSE(pub.ok());
  EXPECT_EQ(pub.error(), "Bad path");
  EXPECT_FALSE(fs::exists(escape));
  // The good path after the bad one isn't written either.
  EXPECT_FALSE(fs::exists(site() / "fine.txt"));

  // ..b is an ordinary name and not a step upwards, yet it is refused too: two dots at the start
  // of a name are enough.
  auto up = sftp_upload(config(), "j", {{local("l.txt", "l").string(), "a/..b/x.txt"}}, servers.password_source());
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error(), "Bad path");
  EXPECT_FALSE(fs::exists(site() / "a"));

  // Refused although it would resolve to a file inside the base folder; the path is judged as
  // written, not by where it leads.
  auto read = sftp_read(config(), "keep/../keep/file.txt", 0, servers.password_source());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Bad path");
  // One bad path fails the whole batch, the readable file included.
  auto many = sftp_read_many(config(), {{"keep/file.txt", 0}, {"..", 0}}, servers.password_source());
  ASSERT_FALSE(many.ok());
  EXPECT_EQ(many.error(), "Bad path");

  // None of these counts as removed: a path out of the base, two blank ones and one that ends in a
  // parent step.
  auto removed = sftp_remove_files(config(), {"../site/keep/file.txt", "", "  ", "keep/file.txt/.."},
                                   servers.password_source());
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, 0u);
  // Blank paths matter most here: joined to the base folder, an empty one would mean deleting the
  // whole site.
  auto deleted = sftp_delete(config(), {"", " \t", "keep/..", "../site"}, servers.password_source());
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(*deleted, 0u);
  EXPECT_EQ(testing::read_file(site() / "keep/file.txt"), "k");

  // Listing a folder with ".." answers empty without even asking for the password (so without connecting).
  int asked = 0;
  // Wraps the real password source, so a call that did log in would work and be counted.
  PasswordSource counting = [&] {
    ++asked;
    return servers.password_source()();
  };
  auto dirs = sftp_list_dirs(config(), "keep/..", counting);
  ASSERT_TRUE(dirs.ok());
  EXPECT_TRUE(dirs->empty());
  EXPECT_EQ(asked, 0);
}

// A host that lists folders shows a folder's files to anyone: every folder the program makes gets the empty
// index at once, kept until a page of its own replaces it; a folder that was there already is left as it is.
TEST_P(Hosting, EveryFolderItMakesHoldsAnIndexAndNoPageIsReplaced) {
  const std::string empty(kEmptyIndex);
  // The base folder is made by the client here and so gets its index too.
  auto tested = sftp_test(config(), servers.password_source());
  ASSERT_TRUE(tested.ok()) << tested.error();
  EXPECT_EQ(testing::read_file(site() / "index.html"), empty);
  // Written straight to disk, so to the client "own" is a folder that was there before.
  put("own/page.html", "theirs");

  // The first file makes the folder p and with it an empty index; the second is that folder's real
  // page and must replace it. The photo makes three nested folders in one go.
  auto r = sftp_publish(config(),
                        {{"p/inv/index.html", tolv::shell::base64_encode("invoice")},
                         {"p/index.html", tolv::shell::base64_encode("portal")},
                         {"a/b/c/photo.jpg", tolv::shell::base64_encode("jpeg")},
                         {"own/new.html", tolv::shell::base64_encode("n")}},
                        servers.password_source());
  ASSERT_TRUE(r.ok()) << r.error();
  // Four files asked for, four answered: the index files the client adds don't count.
  EXPECT_EQ(*r, 4u);
  EXPECT_EQ(testing::read_file(site() / "p/index.html"), "portal");
  EXPECT_EQ(testing::read_file(site() / "p/inv/index.html"), "invoice");
  for (auto folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(testing::read_file(site() / folder / "index.html"), empty) << folder;
  // The upload into own found the folder in place, so it added no index.
  EXPECT_FALSE(fs::exists(site() / "own/index.html"));

  // The page that comes later replaces the empty index, and later files leave it.
  ASSERT_TRUE(sftp_publish(config(), {{"a/b/c/index.html", tolv::shell::base64_encode("gallery")}}, servers.password_source()).ok());
  ASSERT_TRUE(sftp_publish(config(), {{"a/b/c/more.jpg", tolv::shell::base64_encode("j")}, {"p/x.json", ""}}, servers.password_source()).ok());
  EXPECT_EQ(testing::read_file(site() / "a/b/c/index.html"), "gallery");
  EXPECT_EQ(testing::read_file(site() / "p/index.html"), "portal");

  // Photos sent before their gallery's page, over a connection kept for the job's next call.
  auto photo = local("l.jpg", "photo");
  // The last argument keeps the connection open for the next call of the same job.
  auto up = sftp_upload(config(), "index-job", {{photo.string(), "g/x/l-1.jpg"}}, servers.password_source(), true);
  ASSERT_TRUE(up.ok()) << up.error();
  // Adds to g/x, made by the previous call, and makes g/y. Leaving out the last argument closes
  // the connection at the end.
  up = sftp_upload(config(), "index-job", {{photo.string(), "g/x/l-2.jpg"}, {photo.string(), "g/y/l-3.jpg"}}, servers.password_source());
  ASSERT_TRUE(up.ok()) << up.error();
  for (auto folder : {"g", "g/x", "g/y"}) EXPECT_EQ(testing::read_file(site() / folder / "index.html"), empty) << folder;
  EXPECT_EQ(testing::read_file(site() / "g/x/l-2.jpg"), "photo");
}

TEST_P(Hosting, UploadStreamsFilesAndReportsProgressAfterEachOne) {
  // The 17 extra bytes keep the size off a round block boundary, so a lost or repeated last piece
  // would show.
  std::string big(24 * 1024 * 1024 + 17, '\0');
  std::mt19937 rng(7);
  for (auto& c : big) c = static_cast<char>(rng());
  std::vector<UploadFile> files = {{local("big.bin", big).string(), "photos/large/big.bin"},
                                   {local("small.jpg", "jpeg").string(), "photos/thumb/small.jpg"},
                                   {local("zero", "").string(), "photos/large/zero"}};
  std::mutex mu;
  std::vector<nlohmann::json> events;
  // The sink is global and refers to local variables of this test.
  shell::set_event_sink([&](const std::string& name, const nlohmann::json& payload) {
    std::lock_guard lk(mu);
    if (name == "upload-progress") events.push_back(payload);
  });
  auto r = sftp_upload(config(), "gal-1", files, servers.password_source());
  // Taken out before the first ASSERT, since an early return would leave the sink pointing at
  // destroyed variables.
  shell::set_event_sink(nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, 3u);
  ASSERT_EQ(events.size(), 3u);
  // done counts finished files, so the events read 1, 2 and 3 of 3, whatever the files' sizes.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["job"], "gal-1");
    EXPECT_EQ(events[i]["done"], i + 1);
    EXPECT_EQ(events[i]["total"], 3);
  }
  EXPECT_TRUE(testing::read_file(site() / "photos/large/big.bin") == big);
  EXPECT_EQ(testing::read_file(site() / "photos/thumb/small.jpg"), "jpeg");
  EXPECT_EQ(fs::file_size(site() / "photos/large/zero"), 0u);
  EXPECT_EQ(open_connections(port), 0);
}

// Of three files the second is missing on the local disk: the first arrives with its progress
// event, and the third isn't tried.
TEST_P(Hosting, UploadWithAMissingLocalFileStopsAfterTheFilesBefore) {
  std::vector<nlohmann::json> events;
  // Stores events of any name, so the single event expected below also shows that no other kind
  // was sent.
  shell::set_event_sink([&](const std::string&, const nlohmann::json& payload) { events.push_back(payload); });
  auto missing = servers.scratch() / "local" / "missing.jpg";
  auto r = sftp_upload(config(), "j",
                       {{local("one.jpg", "1").string(), "one.jpg"}, {missing.string(), "two.jpg"},
                        {local("three.jpg", "3").string(), "three.jpg"}},
                       servers.password_source());
  shell::set_event_sink(nullptr);
  ASSERT_FALSE(r.ok());
  // The local path is named in full, followed by the system's own text for the error.
  EXPECT_EQ(r.error(), "Couldn't open " + missing.string() + ": No such file or directory");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["done"], 1);
  EXPECT_EQ(events[0]["total"], 3);
  EXPECT_EQ(testing::read_file(site() / "one.jpg"), "1");
  EXPECT_FALSE(fs::exists(site() / "three.jpg"));
}

// A kept connection serves the job's next upload without a login (the second password would fail one), and
// goes at the job's release, at an upload that doesn't keep it, or when another job uploads.
TEST_P(Hosting, AKeptConnectionCarriesTheJobsNextUploadsUntilReleased) {
  // Answers an error in place of a password, so an upload that succeeds with it can't have logged
  // in again.
  PasswordSource refused = [] { return Result<std::optional<std::string>>(fail("no password here")); };
  auto first = local("1.jpg", "first");
  auto second = local("2.jpg", std::string(300 * 1024, 'b'));

  // The final true asks to keep the connection, which the count of 1 after it confirms.
  ASSERT_TRUE(sftp_upload(config(), "gal-1", {{first.string(), "g/1.jpg"}}, servers.password_source(), true).ok());
  EXPECT_EQ(open_connections(port), 1);
  auto again = sftp_upload(config(), "gal-1", {{second.string(), "g/2.jpg"}}, refused, true);
  ASSERT_TRUE(again.ok()) << again.error();
  // Uses the kept connection but doesn't ask to keep it, so it is closed when the upload ends.
  auto last = sftp_upload(config(), "gal-1", {{first.string(), "g/3.jpg"}}, refused);
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_EQ(open_connections(port), 0);
  EXPECT_EQ(testing::read_file(site() / "g/1.jpg"), "first");
  EXPECT_TRUE(testing::read_file(site() / "g/2.jpg") == std::string(300 * 1024, 'b'));
  EXPECT_EQ(testing::read_file(site() / "g/3.jpg"), "first");

  // Two ways for another call to end a kept connection, each tried from a newly kept one.
  struct Case {
    std::string name;
    std::function<void()> end;
  };
  std::vector<Case> ends = {
      {"released", [] { release_upload("gal-1"); }},
      {"another job", [&] { ASSERT_TRUE(sftp_upload(config(), "gal-2", {{first.string(), "h/1.jpg"}}, servers.password_source()).ok()); }},
  };
  for (const auto& c : ends) {
    // Opens a new connection for the round, as the one before has been closed.
    ASSERT_TRUE(sftp_upload(config(), "gal-1", {{first.string(), "g/4.jpg"}}, servers.password_source(), true).ok());
    c.end();
    EXPECT_EQ(open_connections(port), 0) << c.name;
    // With the connection gone the upload must log in again, so the error of the password source
    // comes back unchanged.
    auto after = sftp_upload(config(), "gal-1", {{first.string(), "g/5.jpg"}}, refused);
    ASSERT_FALSE(after.ok()) << c.name;
    EXPECT_EQ(after.error(), "no password here") << c.name;
  }
}

// An offset counts bytes, not characters. The answer holds the text from there on and the file's
// full size, which a caller can use as its next offset.
TEST_P(Hosting, ReadsByByteOffset) {
  make_site();
  put("logs/views.log", "first line\nsecond é line\n");
  put("logs/cut.log", "ab\xc3\xa9");  // "abé": a range ending inside é
  // Reading from offset 10 leaves 990 bytes more than the limit, so the text is cut at the limit
  // while size still tells the whole length.
  std::string huge(kMaxReadBytes + 1000, 'x');
  put("logs/huge.log", huge);
  // "first line" with its newline is 11 bytes, "second " 7, é 2 and " line" with its newline 6. So
  // é takes bytes 18 and 19, and offset 19 starts at its second half.
  const uint64_t size = 26;  // bytes of views.log

  struct Case {
    std::string path;
    uint64_t offset;
    uint64_t size;
    std::string text;
  };
  // A missing file is no error: it answers size 0 and no text, whatever the offset.
  std::vector<Case> cases = {
      {"logs/views.log", 0, size, "first line\nsecond é line\n"},
      {"logs/views.log", 11, size, "second é line\n"},
      {"logs/views.log", 19, size, "\xEF\xBF\xBD line\n"},  // starts inside é: the broken half is U+FFFD
      {"logs/views.log", size, size, ""},                 // nothing new
      {"logs/views.log", size + 100, size, ""},           // the file is shorter than the offset: size tells
      {"logs/missing.log", 0, 0, ""},
      {"logs/missing.log", 50, 0, ""},
      {"/logs/views.log", 0, size, "first line\nsecond é line\n"},  // a leading slash joins with one slash
  };
  for (const auto& c : cases) {
    auto r = sftp_read(config(), c.path, c.offset, servers.password_source());
    ASSERT_TRUE(r.ok()) << c.path << " " << r.error();
    EXPECT_EQ(r->size, c.size) << c.path << " @" << c.offset;
    EXPECT_EQ(r->text, c.text) << c.path << " @" << c.offset;
  }

  auto cut = sftp_read(config(), "logs/cut.log", 0, servers.password_source());
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->text, "ab\xc3\xa9");
  auto big = sftp_read(config(), "logs/huge.log", 10, servers.password_source());
  ASSERT_TRUE(big.ok()) << big.error();
  EXPECT_EQ(big->size, huge.size());
  EXPECT_EQ(big->text.size(), kMaxReadBytes);

  // The answers keep the order of the requests, and a missing file still takes its place among
  // them. Offset 3 of cut.log leaves one byte, the second half of é, which becomes U+FFFD.
  auto many = sftp_read_many(config(), {{"logs/views.log", 11}, {"logs/missing.log", 0}, {"logs/cut.log", 3}},
                             servers.password_source());
  ASSERT_TRUE(many.ok()) << many.error();
  ASSERT_EQ(many->size(), 3u);
  EXPECT_EQ((*many)[0].text, "second é line\n");
  EXPECT_EQ((*many)[1].size, 0u);
  EXPECT_EQ((*many)[1].text, "");
  EXPECT_EQ((*many)[2].size, 4u);
  EXPECT_EQ((*many)[2].text, "\xEF\xBF\xBD");
  EXPECT_EQ(open_connections(port), 0);
}

// The name with a space guards against a listing line being split at blanks, which would cut it
// short.
TEST_P(Hosting, ListsOnlyTheSubFolders) {
  make_site();
  put("pages/aaaaaaaaaaaaaaaaaaaa/index.html", "1");
  put("pages/bbbbbbbbbbbbbbbbbbbb/index.html", "2");
  put("pages/with space/index.html", "3");
  put("pages/file.html", "f");
  // The link points at a folder but is itself not one, so it must be missing from the answer.
  fs::create_symlink(site() / "pages" / "aaaaaaaaaaaaaaaaaaaa", site() / "pages" / "link");
  auto r = sftp_list_dirs(config(), "pages", servers.password_source());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_THAT(*r, ::testing::UnorderedElementsAre("aaaaaaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbbbbbb", "with space"));

  // A folder that doesn't exist answers an empty list and not an error.
  auto missing = sftp_list_dirs(config(), "nowhere", servers.password_source());
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->empty());
}

// Both calls answer how many of the given paths they removed; missing and blank ones are passed
// over without an error.
TEST_P(Hosting, DeletesFoldersWithTheirContentsAndRemovesFiles) {
  make_site();
  put("p/one/index.html", "1");
  put("p/one/img/a.jpg", "a");
  put("p/two/index.html", "2");
  put("p/deep/1/2/3/4/5/6/7/leaf.txt", "too deep");  // seven levels below "deep"
  put("p/files/x.txt", "x");
  put("p/files/y.txt", "y");

  // Two of the three exist, one of them given with a leading slash, so the count is 2.
  auto removed = sftp_remove_files(config(), {"p/files/x.txt", "p/files/nothing.txt", "/p/files/y.txt"},
                                   servers.password_source());
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(*removed, 2u);
  EXPECT_FALSE(fs::exists(site() / "p/files/x.txt"));
  EXPECT_FALSE(fs::exists(site() / "p/files/y.txt"));

  auto deleted = sftp_delete(config(), {"p/one", "p/missing", "", "p/two"}, servers.password_source());
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  // Counts the folders asked for, not the files inside them: p/one and p/two.
  EXPECT_EQ(*deleted, 2u);
  EXPECT_FALSE(fs::exists(site() / "p/one"));
  EXPECT_FALSE(fs::exists(site() / "p/two"));
  // Removing its files leaves the folder p/files in place, though it is empty now.
  EXPECT_TRUE(fs::exists(site() / "p/files"));

  // Six levels are reached; the seventh stays, and so do the folders above it, and the answer says so.
  auto deep = sftp_delete(config(), {"p/deep"}, servers.password_source());
  ASSERT_FALSE(deep.ok());
  // Just the folder the deletion didn't enter is named; the ones above it remain because of it and
  // aren't listed.
  EXPECT_EQ(deep.error(), "Couldn't remove everything from the host: " + remote("p/deep/1/2/3/4/5/6/7") + " is still there.");
  EXPECT_TRUE(fs::exists(site() / "p/deep/1/2/3/4/5/6/7/leaf.txt"));
  EXPECT_EQ(open_connections(port), 0);
}

// FTP servers leave names starting with a dot out of a plain listing; a folder holding them is removed whole,
// and what can't be removed is named rather than answered as done.
TEST_P(Hosting, DeleteRemovesHiddenFilesOrNamesWhatStayed) {
  // Dot names appear at each depth: beside a normal file, as a folder, alone in a subfolder, and
  // nested inside one another. One that is overlooked would keep its parent folder from being
  // removed.
  make_site();
  put("p/g/index.html", "i");
  put("p/g/.htaccess", "deny");
  put("p/g/.cache/x", "x");
  put("p/g/sub/.hidden", "h");
  put("p/g/.dots/.more/.deepest", "d");
  auto whole = sftp_delete(config(), {"p/g"}, servers.password_source());
  ASSERT_TRUE(whole.ok()) << whole.error();
  // A whole tree counts as one folder.
  EXPECT_EQ(*whole, 1u);
  EXPECT_FALSE(fs::exists(site() / "p/g"));

  put("p/h/index.html", "i");
  // Two entries stay behind, one hidden and one not, so the answer must list both and end in the
  // plural.
  put("p/h/locked/.kept", "k");
  put("p/h/locked/kept.jpg", "k");
  ::chmod((site() / "p/h/locked").c_str(), 0555);  // its entries can't be removed by the login
  auto part = sftp_delete(config(), {"p/h"}, servers.password_source());
  ::chmod((site() / "p/h/locked").c_str(), 0755);
  ASSERT_FALSE(part.ok());
  EXPECT_THAT(part.error(), StartsWith("Couldn't remove everything from the host: "));
  // The two paths are looked for separately, so their order in the answer is left open.
  EXPECT_THAT(part.error(), HasSubstr(remote("p/h/locked/.kept")));
  EXPECT_THAT(part.error(), HasSubstr(remote("p/h/locked/kept.jpg")));
  EXPECT_THAT(part.error(), ::testing::EndsWith(" are still there."));
  // The deletion goes on past what it can't remove, so the files it could reach are gone.
  EXPECT_FALSE(fs::exists(site() / "p/h/index.html"));
  EXPECT_TRUE(fs::exists(site() / "p/h/locked/.kept"));
  EXPECT_EQ(open_connections(port), 0);
}

// A folder or file on the host that is a link: a delete removes the link and leaves what it points at, and a
// read refuses to follow it.
TEST_P(Hosting, ALinkIsRemovedAsALinkAndNeverFollowed) {
  make_site();
  put("elsewhere/keep.jpg", "kept");
  put("elsewhere/.htaccess", "kept too");
  put("secret.txt", "not for the log reader");
  put("p/real/index.html", "i");
  put("_studio/c.php", "<?php");
  fs::create_directories(site() / "p");
  // Relative targets start from the folder that holds the link: one step up from p, two from
  // p/real. They also hold inside a jail, where a full disk path would lead nowhere.
  fs::create_directory_symlink("../elsewhere", site() / "p/linked");          // a gallery folder linked elsewhere
  fs::create_directory_symlink("../../elsewhere", site() / "p/real/inside");  // a link inside a folder removed
  fs::create_symlink("../../elsewhere/keep.jpg", site() / "p/real/photo.jpg");
  // Here the link takes the place of the log file that a read asks for.
  fs::create_symlink("../secret.txt", site() / "_studio/studio.log");
  // The links were made after the last put(), so they don't belong to the login yet.
  servers.give_to_user(site());

  auto deleted = sftp_delete(config(), {"p/linked", "p/real"}, servers.password_source());
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(*deleted, 2u);
  // symlink_status looks at the link itself. A plain exists() follows it and would also say no to
  // a link left behind with its target gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(site() / "p/linked")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(site() / "p/real")));
  EXPECT_EQ(testing::read_file(site() / "elsewhere/keep.jpg"), "kept");
  EXPECT_EQ(testing::read_file(site() / "elsewhere/.htaccess"), "kept too");

  auto read = sftp_read(config(), "_studio/studio.log", 0, servers.password_source());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), remote("_studio/studio.log") + " is a link on the host, and links are not followed, so it wasn't read.");
  // One link among the requests fails the batch, though the first file is readable.
  auto many = sftp_read_many(config(), {{"_studio/c.php", 0}, {"_studio/studio.log", 0}}, servers.password_source());
  ASSERT_FALSE(many.ok());
  EXPECT_THAT(many.error(), HasSubstr("is a link on the host"));
  EXPECT_EQ(open_connections(port), 0);
}

// Over FTP a read from an offset asks the server to start there (REST): only the new bytes travel, as the
// server's transfer log shows.
TEST_P(Hosting, AnFtpReadFromAnOffsetTransfersOnlyTheNewBytes) {
  // The prefix test holds for ftp and ftps. It fails for sftp, which starts with another letter,
  // and for the empty protocol of the sftp_absolute row.
  if (GetParam().protocol.rfind("ftp", 0) != 0) GTEST_SKIP() << "SFTP reads at an offset by its own protocol";
  const bool tls = GetParam().protocol == "ftps", pure = GetParam().name.starts_with("pureftpd");
  const fs::path log = pure ? servers.pure_transfer_log(tls) : servers.ftp_transfer_log(tls);
  // Answers the size of each download of this test's file in the order of the log. The name
  // studio-read.log is used by no other test here, so their transfers don't mix in.
  auto downloads = [&] {
    std::vector<uint64_t> bytes;
    std::istringstream in(testing::read_file(log));
    std::smatch m;
    // vsftpd's own format, or the common log format.
    static const std::regex line("OK DOWNLOAD: .*\"[^\"]*studio-read\\.log\", ([0-9]+) bytes|\"GET [^\"]*studio-read\\.log\" 200 ([0-9]+)");
    for (std::string l; std::getline(in, l);)
      if (std::regex_search(l, m, line)) bytes.push_back(std::stoull(m[1].matched ? m[1].str() : m[2].str()));
    // Which of the two groups matched tells the format: the first is vsftpd's, the second
    // Pure-FTPd's.
    return bytes;
  };
  // The server writes its line as the transfer ends, which may be just after the reply.
  auto wait_for_downloads = [&](size_t n) {
    // Filled again on each try, so the list returned is the one that met the condition, or the
    // last one seen if the wait ran out.
    std::vector<uint64_t> seen;
    EXPECT_TRUE(testing::wait_until([&] { return (seen = downloads()).size() >= n; },
                                    std::to_string(n) + " downloads of studio-read.log in " + log.string(),
                                    [&] { return testing::read_file(log); }));
    return seen;
  };
  make_site();
  // The log lives as long as the server, so the downloads are counted from what it held before.
  size_t before = downloads().size();
  std::string first(100'000, 'a');
  put("_studio/studio-read.log", first);
  auto whole = sftp_read(config(), "_studio/studio-read.log", 0, servers.password_source());
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->text.size(), first.size());
  auto seen = wait_for_downloads(before + 1);
  // Checked with ASSERT because the next line reads that element.
  ASSERT_GE(seen.size(), before + 1);
  EXPECT_EQ(seen[before], first.size());

  // The temporary stream closes at the end of the statement, so the line is on disk before the
  // read. Appending also leaves the file's owner as it was.
  std::ofstream(site() / "_studio/studio-read.log", std::ios::app) << "new line\n";
  auto tail = sftp_read(config(), "_studio/studio-read.log", first.size(), servers.password_source());
  ASSERT_TRUE(tail.ok()) << tail.error();
  // 100,000 bytes plus the 9 of "new line" with its newline: size tells the whole file, while text
  // holds just the tail.
  EXPECT_EQ(tail->size, first.size() + 9);
  EXPECT_EQ(tail->text, "new line\n");
  seen = wait_for_downloads(before + 2);
  ASSERT_GE(seen.size(), before + 2);
  // A client that fetched the whole file and cut it afterwards would show 100,009 here.
  EXPECT_EQ(seen[before + 1], 9u);
}

TEST_P(Hosting, RenamesAFileInOneStep) {
  make_site();
  put("_studio/studio.log", "new lines\n");
  auto moved = sftp_rename(config(), "_studio/studio.log", "_studio/studio-moved.log", servers.password_source());
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_FALSE(fs::exists(site() / "_studio/studio.log"));
  EXPECT_EQ(testing::read_file(site() / "_studio/studio-moved.log"), "new lines\n");

  // The source is gone after the first rename, so the same call now fails. The message gives both
  // paths as passed in, without the base folder.
  auto missing = sftp_rename(config(), "_studio/studio.log", "_studio/other.log", servers.password_source());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Couldn't rename _studio/studio.log to _studio/other.log on the host.");
  // The target is checked as well as the source, and the file stays where it was.
  auto escape = sftp_rename(config(), "_studio/studio-moved.log", "../out.log", servers.password_source());
  ASSERT_FALSE(escape.ok());
  EXPECT_EQ(escape.error(), "Bad path");
  EXPECT_TRUE(fs::exists(site() / "_studio/studio-moved.log"));
  EXPECT_EQ(open_connections(port), 0);
}

TEST_P(Hosting, ConnectionFailuresAnswerTheirSentences) {
  auto pw = servers.password_source();
  auto c = config();

  // The config is left as it is; the wrong password alone makes the login fail.
  auto wrong = c;
  auto bad_pw = [] { return Result<std::optional<std::string>>(std::optional<std::string>("not-the-password")); };
  auto login = sftp_test(wrong, bad_pw);
  ASSERT_FALSE(login.ok());
  EXPECT_THAT(login.error(), StartsWith("Login failed: "));
  // The server's reason is passed on, but the password that was tried must not appear in it.
  EXPECT_THAT(login.error(), ::testing::Not(HasSubstr("not-the-password")));

  // No password saved is a success holding nothing, and it gets its own sentence; a failing
  // password store, as in the next case, has its error passed on as it is.
  auto none = sftp_test(c, [] { return Result<std::optional<std::string>>(std::optional<std::string>()); });
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "No hosting password saved yet. Add it in Settings → Hosting.");
  auto store = sftp_test(c, [] { return Result<std::optional<std::string>>(fail("The keyring is locked.")); });
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error(), "The keyring is locked.");

  auto closed = c;
  // A port that nothing listens on, so the system refuses the connection at once.
  closed.port = static_cast<uint16_t>(testing::free_port());
  auto refused = sftp_test(closed, pw);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Couldn't reach 127.0.0.1 on port " + std::to_string(closed.port) + ": Connection refused");

  auto unknown = c;
  // The .invalid ending is reserved and never resolves.
  unknown.host = "no-such-host.invalid";
  auto lookup = sftp_test(unknown, pw);
  ASSERT_FALSE(lookup.ok());
  EXPECT_THAT(lookup.error(), StartsWith("Couldn't find no-such-host.invalid"));

  // The host field as typed, with a scheme, a port and a folder: the bare name on the configured port.
  auto typed = c;
  typed.host = "  " + std::string(c.protocol == "ftp" ? "ftp://" : c.protocol == "ftps" ? "ftps://" : "sftp://") +
               "127.0.0.1:1/some/folder ";
  auto ok = sftp_test(typed, pw);
  EXPECT_TRUE(ok.ok()) << ok.error();
}

// The empty protocol of sftp_absolute stands for SFTP. The Pure-FTPd rows use a relative base
// because their logins are confined to the home folder; chroot is still false there, as their
// files lie under home() and not in the jail.
std::vector<Protocol> protocols() {
  return {{"sftp", "sftp", &HostingServers::sshd_port, false, false},
          {"sftp_absolute", "", &HostingServers::sshd_port, true, false},
          {"sftp_chroot", "sftp", &HostingServers::sshd_chroot_port, true, true},
          {"ftp", "ftp", &HostingServers::ftp_port, false, false},
          {"ftps", "ftps", &HostingServers::ftps_port, true, false},
          {"pureftpd", "ftp", &HostingServers::pure_ftp_port, false, false},
          {"pureftpd_tls", "ftps", &HostingServers::pure_ftps_port, false, false}};
}

// The row's name becomes the end of the test name, as in
// Servers/Hosting.ReadsByByteOffset/pureftpd_tls. GoogleTest accepts letters, digits and
// underscores there and needs each name once.
INSTANTIATE_TEST_SUITE_P(Servers, Hosting, ::testing::ValuesIn(protocols()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tolv::publish
