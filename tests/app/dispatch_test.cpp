/*
 * Sends calls through dispatch_command and checks what the Answers collector receives. The return
 * value says only whether the name is a known command; the result travels separately, either
 * before the dispatcher returns or later from another thread. Most tests list their cases as names
 * with JSON arguments and pass them to the call helper, which waits for the answer and checks that
 * it is the only one. Tests about unknown names, many calls in flight or the moment of answering
 * build their calls directly, because the helper's waiting would get in the way.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/dispatch.h"
#include "shell/command.h"
#include "tests/shell/answers.h"
#include "tests/support/testsupport.h"

namespace {
using tolv::shell::Json;
using tolv::testing::Answers;
using tolv::testing::make_call;

// Read only by EveryCommandIsTakenAndAnsweredOnce. A command that is not listed here is not
// covered by that test.
const char* const kAll[] = {
    "apple_calendar", "backup_default_folder", "backup_list", "backup_store", "backup_tmp_path", "clear_resized",
    "imap_fetch", "imap_search_from", "imap_test", "imap_watch", "list_images", "machine_id", "make_dir",
    "oauth_loopback", "pick_folder", "pick_watermark_logo", "pick_zip", "read_instagram_export", "resize_images",
    "restore_db", "save_export", "save_file", "secret_delete", "secret_get", "secret_set", "sftp_delete",
    "sftp_forget_host_key", "sftp_list_dirs", "sftp_publish", "sftp_read", "sftp_read_many", "sftp_remove_files", "sftp_rename", "sftp_test",
    "sftp_upload", "smtp_send", "smtp_test", "sync_computer_name", "sync_default_folder", "sync_list", "sync_read",
    "sync_remove", "sync_write", "uspto_trademarks_day", "watermark_preview", "zip_photos"};

// One call, answered: the answer (waits for asynchronous commands).
tolv::testing::Answer call(const std::string& name, Json args) {
  // A collector of its own for each call, so a late answer to an earlier call can't be counted for
  // this one.
  Answers a;
  auto c = make_call(a, name, std::move(args));
  EXPECT_TRUE(tolv::app::dispatch_command(c)) << name;
  EXPECT_TRUE(a.wait_for(1)) << name;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // shows that no second answer follows
  // Taken once, after the pause, so the count and the returned answer come from the same snapshot.
  // With no answer at all, the placeholder lets the caller's comparisons fail with a readable text
  // instead of indexing an empty list.
  auto got = a.all();
  EXPECT_EQ(got.size(), 1u) << name;
  return got.empty() ? tolv::testing::Answer{false, "<none>", {}} : got[0];
}

TEST(Dispatch, NamesMatchOnlyByteForByte) {
  // Near misses of real names: other case, space before or after, another separator, one character
  // too many or too few, a trailing newline, and the empty name. A refused name must also leave
  // the responder unused, so that the caller can still give its own answer.
  for (const char* name : {"Save_file", "save_file ", " save_file", "save-file", "save_filex", "save_fil", "SECRET_GET",
                           "", "plugin:sql|execute", "pick_folder\n"}) {
    Answers a;
    auto c = make_call(a, name, Json::object());
    EXPECT_FALSE(tolv::app::dispatch_command(c)) << name;
    EXPECT_FALSE(c.responder.answered()) << "the window layer answers \"Command " << name << " not found\"";
  }
  // A name with a NUL inside is not a prefix match either.
  Answers a;
  // The length is needed: "make_dir" is 8 characters, the NUL and "x" make 10. Without it the
  // string would end at the NUL and be the real name "make_dir".
  auto c = make_call(a, std::string("make_dir\0x", 10), Json::object());
  EXPECT_FALSE(tolv::app::dispatch_command(c));
}

TEST(Dispatch, EveryCommandIsTakenAndAnsweredOnce) {
  Answers a;
  // Holds the calls until the test ends, because the loop doesn't wait for their answers. Declared
  // after the collector, so the calls are destroyed before it.
  std::vector<tolv::shell::CommandCall> calls;
  size_t expected = 0;
  for (const char* name : kAll) {
    // Without arguments to refuse, this one opens the real file picker and waits for the user.
    if (std::string(name) == "pick_watermark_logo") continue;
    // Counted here rather than taken from the size of kAll, because the skipped picker never
    // answers and wait_for would wait for it in vain.
    ++expected;
    // With an empty object, a command that requires arguments stops at its argument error. That
    // counts as its one answer, so success isn't checked here.
    auto c = make_call(a, name, Json::object());
    EXPECT_TRUE(tolv::app::dispatch_command(c)) << name;
    calls.push_back(std::move(c));
  }
  // The wait is for the total, as answers of asynchronous commands may arrive in any order.
  ASSERT_TRUE(a.wait_for(expected));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // shows that no call is answered twice
  EXPECT_EQ(a.count(), expected);
}

TEST(Dispatch, ArgumentErrors) {
  // A complete configuration, so that the sftp_read cases get past `config` and fail on the
  // argument under test.
  Json sftp = {{"host", "h"}, {"port", 22}, {"username", "u"}, {"basePath", "/"}};
  struct Case {
    const char* name;
    Json args;
    const char* error;
  };
  // The message names the top-level argument even when the fault lies deeper: port 70000 inside
  // the configuration is reported for `config`. An integer outside the range is an "invalid
  // value": 70000 is above 65535 for u16, 4294967296 is one above the largest u32, and -1 fits no
  // unsigned type. A floating point number is an "invalid type", even a whole one such as 30.0.
  // Records may also come as arrays in field order, and then the length has to match: two elements
  // are refused where ImapConfig has three.
  const Case cases[] = {
      {"save_file", Json::object(), "invalid args `path` for command `save_file`: command save_file missing required key path"},
      {"save_file", {{"path", 5}}, "invalid args `path` for command `save_file`: invalid type: integer `5`, expected a string"},
      {"save_file", {{"path", "/tmp/x"}}, "invalid args `base64` for command `save_file`: command save_file missing required key base64"},
      {"secret_set", {{"key", "k"}, {"value", nullptr}}, "invalid args `value` for command `secret_set`: invalid type: null, expected a string"},
      {"backup_store", {{"tmp", "t"}, {"folder", "f"}, {"name", "n"}, {"keep", -1}}, "invalid args `keep` for command `backup_store`: invalid value: integer `-1`, expected u64"},
      {"backup_store", {{"tmp", "t"}, {"folder", "f"}, {"name", "n"}, {"keep", 2.5}}, "invalid args `keep` for command `backup_store`: invalid type: floating point `2.5`, expected u64"},
      {"sftp_test", Json::object(), "invalid args `config` for command `sftp_test`: command sftp_test missing required key config"},
      {"sftp_forget_host_key", Json::object(), "invalid args `config` for command `sftp_forget_host_key`: command sftp_forget_host_key missing required key config"},
      {"sftp_read", {{"config", sftp}, {"path", "logs/v.log"}, {"offset", "10"}}, "invalid args `offset` for command `sftp_read`: invalid type: string \"10\", expected u64"},
      {"sftp_read", {{"config", sftp}, {"offset", 10}}, "invalid args `path` for command `sftp_read`: command sftp_read missing required key path"},
      {"resize_images", {{"job", "j"}, {"items", Json::array()}, {"largePx", 4294967296u}, {"thumbPx", 1}, {"full", false}}, "invalid args `largePx` for command `resize_images`: invalid value: integer `4294967296`, expected u32"},
      {"resize_images", {{"job", "j"}, {"items", {{{"src", "a.jpg"}}}}}, "invalid args `items` for command `resize_images`: missing field `key`"},
      {"imap_fetch", {{"config", {{"host", "h"}, {"port", 70000}, {"username", "u"}}}}, "invalid args `config` for command `imap_fetch`: invalid value: integer `70000`, expected u16"},
      {"imap_watch", {{"config", Json::array({"h", 993})}}, "invalid args `config` for command `imap_watch`: invalid length 2, expected struct ImapConfig with 3 elements"},
      {"oauth_loopback", {{"url", "http://x/{port}"}, {"timeoutSecs", 30.0}}, "invalid args `timeoutSecs` for command `oauth_loopback`: invalid type: floating point `30.0`, expected u64"},
      {"smtp_send", {{"config", {"h", 587, "starttls", "u", "n", "a@b.c"}}, {"email", {{"to", "x@y.z"}}}}, "invalid args `email` for command `smtp_send`: missing field `subject`"},
      {"apple_calendar", Json::object(), "invalid args `args` for command `apple_calendar`: command apple_calendar missing required key args"},
      {"pick_folder", {{"prompt", true}}, "invalid args `prompt` for command `pick_folder`: invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    auto got = call(c.name, c.args);
    EXPECT_FALSE(got.ok) << c.name << " " << c.args.dump();
    // Compared in full, since the wording is part of what the page receives.
    EXPECT_EQ(got.text, c.error) << c.args.dump();
  }
}

// The system calls would cut a name at a NUL after the checks had looked at the whole text
// ("other-job\0-mine" would act on "other-job"): every path and name argument refuses one, before any work.
TEST(Dispatch, ANulInAnyNameOrPathIsRefusedBeforeAnythingIsTouched) {
  tolv::testing::TempDir d;
  // Built with a length of 1; from "\0" alone the string would be empty and the cases below would
  // contain no NUL.
  const std::string nul("\0", 1);
  const std::string dir = d.path().string();
  // Nothing here should be contacted. If the NUL check came after connecting, the answer would be
  // a connection error and the text comparison would fail.
  Json sftp = {{"host", "127.0.0.1"}, {"port", 1}, {"username", "u"}, {"basePath", "/"}};
  struct Case {
    const char* name;
    Json args;
    const char* key;
  };
  // The NUL stands in the middle, at the end or alone, and in both direct arguments and nested
  // ones. `key` is the top-level argument the refusal names, so a NUL in the name of the first
  // entry of `files` is reported for `files`.
  const Case cases[] = {
      {"save_file", {{"path", dir + "/a.txt" + nul + ".x"}, {"base64", "eA=="}}, "path"},
      {"make_dir", {{"path", dir + "/made" + nul + "/more"}}, "path"},
      {"clear_resized", {{"job", "other-job" + nul + "-mine"}}, "job"},
      {"list_images", {{"dir", dir + nul + "x"}}, "dir"},
      {"save_export", {{"folder", dir}, {"files", {{{"name", "a.csv" + nul + "x"}, {"content", "c"}}}}}, "files"},
      {"sync_write", {{"root", dir}, {"path", "a.json" + nul + "x"}, {"text", "{}"}}, "path"},
      {"sync_read", {{"root", dir + nul}, {"path", "a.json"}}, "root"},
      {"sync_remove", {{"root", dir}, {"path", "a" + nul}}, "path"},
      {"sync_list", {{"root", dir}, {"dir", nul}}, "dir"},
      {"backup_store", {{"tmp", "t" + nul}, {"folder", dir}, {"name", "n"}, {"keep", 1}}, "tmp"},
      {"backup_list", {{"folder", dir + nul}}, "folder"},
      {"restore_db", {{"file", dir + "/b.db" + nul}}, "file"},
      {"read_instagram_export", {{"path", dir + "/e.zip" + nul}}, "path"},
      {"resize_images", {{"job", "j"}, {"items", {{{"src", dir + nul}, {"key", "k"}}}}, {"largePx", 1}, {"thumbPx", 1}, {"full", false}}, "items"},
      {"zip_photos", {{"job", "j"}, {"items", Json::array()}, {"fileName", "p" + nul + ".zip"}}, "fileName"},
      {"sftp_read", {{"config", sftp}, {"path", "v.log" + nul}, {"offset", 0}}, "path"},
      {"sftp_upload", {{"config", sftp}, {"job", "j"}, {"files", {{{"local", dir + nul}, {"remote", "r"}}}}}, "files"},
      {"sftp_delete", {{"config", sftp}, {"folders", {"a" + nul}}}, "folders"},
      {"pick_folder", {{"prompt", "Choose" + nul}}, "prompt"},
  };
  for (const auto& c : cases) {
    auto got = call(c.name, c.args);
    EXPECT_FALSE(got.ok) << c.name;
    EXPECT_EQ(got.text, std::string("invalid args `") + c.key + "` for command `" + c.name +
                            "`: a name or path can't contain a NUL character");
  }
  // The cases that write all aim into this directory, so a file or folder made from the part
  // before the NUL, such as "a.txt" or "made", would show up here.
  EXPECT_TRUE(std::filesystem::is_empty(d.path()));
}

TEST(Dispatch, AppleCalendarAnswersItsSentenceForEveryArgs) {
  // The argument only has to be present: null is accepted like any other value, while leaving
  // `args` out is the missing key error checked in ArgumentErrors. The content makes no difference
  // to the answer.
  for (Json args : {Json(nullptr), Json(5), Json("x"), Json::array(), Json{{"action", "list"}},
                    Json{{"action", "nonsense"}, {"when", {1, 2}}}}) {
    auto got = call("apple_calendar", {{"args", args}, {"extra", 1}});
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, "Apple Calendar is only on Mac. Use Google Calendar in Settings.") << args.dump();
    EXPECT_NE(got.thread, std::this_thread::get_id()) << "asynchronous commands answer from the runtime";
  }
}

// The sync folder and backup commands reach cloud and network folders and end in fsync: they answer from
// the runtime, so a slow folder never holds the window's thread.
TEST(Dispatch, SyncFolderAndBackupCommandsAnswerOffTheWindowThread) {
  tolv::testing::TempDir d;
  const std::string dir = d.path().string();
  struct Case {
    const char* name;
    Json args;
    bool ok;
  };
  // The order matters: sync_write creates the file that sync_read, sync_list and sync_remove then
  // work on. The rows marked false are well-formed calls that the command itself turns down.
  const Case cases[] = {
      {"sync_write", {{"root", dir}, {"path", "devices/x/meta.json"}, {"text", "{}"}}, true},
      {"sync_read", {{"root", dir}, {"path", "devices/x/meta.json"}}, true},
      {"sync_list", {{"root", dir}, {"dir", "devices"}}, true},
      {"sync_remove", {{"root", dir}, {"path", "devices/x/meta.json"}}, true},
      {"backup_list", {{"folder", dir}}, true},
      {"backup_store", {{"tmp", dir + "/not-the-copy.db"}, {"folder", dir}, {"name", "n"}, {"keep", 1}}, false},
      // Whatever root the page names, nothing outside the sync folder's own files and no other SQLite file.
      {"sync_read", {{"root", "/etc"}, {"path", "hostname"}}, false},
      {"sync_list", {{"root", "/etc"}, {"dir", ""}}, false},
      {"restore_db", {{"file", dir + "/history.db"}}, false},
  };
  for (const auto& c : cases) {
    auto got = call(c.name, c.args);
    EXPECT_EQ(got.ok, c.ok) << c.name << ": " << got.text;
    // Checked for refusals as well as successes. The test's own thread takes the place of the
    // window's thread here, as it is the one that calls the dispatcher.
    EXPECT_NE(got.thread, std::this_thread::get_id()) << c.name;
  }
  // The earlier successful sync_read showed that the file was there, so its absence now is the
  // work of sync_remove.
  EXPECT_FALSE(std::filesystem::exists(d.path() / "devices" / "x" / "meta.json"));
}

// Optional arguments missing or null, and extra members, get past the argument reader to the body.
TEST(Dispatch, OptionalAndExtraArgumentsAreAccepted) {
  Json spec = {{"kind", "text"}, {"text", "Proof"}, {"logo", ""}, {"white", false}, {"opacity", 0.3}, {"layout", "tile"}};
  struct Case {
    const char* name;
    Json args;
  };
  // An optional argument appears in both forms, left out and null: `config` of imap_watch and
  // `src` of watermark_preview. The third row gives the configuration as an array with the three
  // elements ImapConfig needs, next to an unknown member.
  const Case cases[] = {
      {"imap_watch", Json::object()},
      {"imap_watch", {{"config", nullptr}}},
      {"imap_watch", {{"config", {"h", 993, "u"}}, {"other", true}}},
      {"watermark_preview", {{"spec", spec}}},
      {"watermark_preview", {{"spec", spec}, {"src", nullptr}}},
      {"resize_images", {{"job", "j"}, {"items", Json::array()}, {"largePx", 2048}, {"thumbPx", 400}, {"full", false}, {"watermark", nullptr}}},
      {"backup_default_folder", {{"anything", 1}}},
      {"sync_list", {{"root", "/r"}, {"dir", "d"}, {"extra", {1, 2}}}},
  };
  for (const auto& c : cases) {
    auto got = call(c.name, c.args);
    // The body may still fail, for instance on a folder that doesn't exist; only an argument error
    // fails the test. rfind with position 0 looks at the start of the text alone, so "invalid
    // args" further along would not count.
    EXPECT_TRUE(got.ok || got.text.rfind("invalid args", 0) != 0) << c.name << " " << c.args.dump() << ": " << got.text;
  }
}

// The application handle comes from the calling web view, never from the arguments.
TEST(Dispatch, AppMemberInArgumentsHasNoEffect) {
  for (const char* name : {"backup_tmp_path", "machine_id"}) {
    // The two answers are compared with each other, because the path and the id depend on the
    // machine and have no fixed text to expect.
    auto plain = call(name, Json::object());
    auto with_app = call(name, {{"app", {{"webview", 1}, {"window", "x"}}}});
    EXPECT_EQ(plain.ok, with_app.ok) << name;
    EXPECT_EQ(plain.text, with_app.text) << name;
  }
  // The stray member is passed over here too: the complaint is about `job`, not about `app`.
  auto got = call("clear_resized", {{"app", "main"}, {"job", 7}});
  EXPECT_EQ(got.text, "invalid args `job` for command `clear_resized`: invalid type: integer `7`, expected a string");
}

TEST(Dispatch, SynchronousCommandsAnswerBeforeReturning) {
  // Made without the call helper, whose wait would hide an answer that comes late.
  Answers a;
  auto c = make_call(a, "secret_get", Json::object());
  ASSERT_TRUE(tolv::app::dispatch_command(c));
  // Read with no wait in between, so an answer still on its way counts as missing. ASSERT stops
  // the test before a.all()[0] could index an empty list.
  ASSERT_EQ(a.count(), 1u);
  EXPECT_EQ(a.all()[0].thread, std::this_thread::get_id());
}

}  // namespace
