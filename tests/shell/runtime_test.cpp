/*
 * Follows a command through the runtime: spawn_task starts a task for a CommandCall,
 * answer_blocking runs its job and passes the result to the responder, and Answers records what
 * arrives. The tests cover order, parallel runs, failures and shutdown. Answers come from other
 * threads, so a test waits for them before it reads them. The event sink is shared by the whole
 * process, so a test that sets one clears it again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <regex>
#include <stdexcept>

#include "shell/progress.h"
#include "shell/runtime.h"
#include "tests/shell/answers.h"

namespace {
using namespace std::chrono_literals;
using tolv::shell::Json;
using tolv::testing::Answers;
using tolv::testing::make_call;

// Opens once `n` parties have arrived, or gives up after a long while (so a serialised runtime fails the test).
class Meeting {
 public:
  explicit Meeting(int n) : n_(n) {}
  bool arrive() {
    std::unique_lock lk(mu_);
    // here_ never falls, so once the meeting is open it stays open. The last to arrive finds the
    // condition true and does not wait.
    if (++here_ >= n_) cv_.notify_all();
    return cv_.wait_for(lk, tolv::testing::kPatience, [&] { return here_ >= n_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_;
  int here_ = 0;
};

TEST(Runtime, TaskAnswersAfterTheLaunchReturned) {
  Answers a;
  // Holds the job back until the test has seen that no answer came early.
  std::latch go(1);
  auto c = make_call(a, "pick_folder", Json::object());
  tolv::shell::spawn_task(c, [&](tolv::shell::CommandCall& call) {
    tolv::shell::answer_blocking(call, [&]() -> tolv::Result<std::string> {
      go.wait();
      return std::string("/chosen");
    });
  });
  std::this_thread::sleep_for(50ms);  // shows that no answer comes before the job ends
  EXPECT_EQ(a.count(), 0u);
  go.count_down();
  ASSERT_TRUE(a.wait_for(1));
  auto got = a.all()[0];
  EXPECT_TRUE(got.ok);
  // A value arrives as JSON text, hence the quotes inside the string; errors arrive bare.
  EXPECT_EQ(got.text, "\"/chosen\"");
  EXPECT_NE(got.thread, std::this_thread::get_id());
}

TEST(Runtime, TwoCallsOfOneCommandRunAtOnce) {
  Answers a;
  Meeting both(2);
  for (int i = 0; i < 2; ++i) {
    auto c = make_call(a, "sftp_upload", Json::object());
    tolv::shell::spawn_task(c, [&](tolv::shell::CommandCall& call) {
      tolv::shell::answer_blocking(call, [&]() -> tolv::Result<uint64_t> {
        // Each job blocks here until the other has arrived. Run one after the other, the first
        // would time out and answer with this error.
        if (!both.arrive()) return tolv::fail("the other call never ran alongside");
        return uint64_t{1};
      });
    });
  }
  ASSERT_TRUE(a.wait_for(2));
  for (const auto& got : a.all()) EXPECT_TRUE(got.ok) << got.text;
}

TEST(Runtime, ProgressEventsComeBeforeTheAnswer) {
  Answers a;
  std::vector<Json> payloads;
  tolv::shell::set_event_sink([&](const std::string& event, const Json& payload) {
    payloads.push_back(payload);
    // Events and answers go into the same log, which makes their order comparable.
    a.note(event + " " + std::to_string(payload.value("done", 0)));
  });
  auto c = make_call(a, "zip_photos", Json::object());
  tolv::shell::spawn_task(c, [](tolv::shell::CommandCall& call) {
    tolv::shell::answer_blocking(call, [] {
      for (uint64_t i = 1; i <= 3; ++i) tolv::shell::emit_progress(tolv::shell::kZipProgress, {"g-zip-1", i, 3});
      return tolv::Result<uint64_t>(3);
    });
  });
  ASSERT_TRUE(a.wait_for(1));
  // The sink refers to a and payloads, so it must not outlive them.
  tolv::shell::set_event_sink(nullptr);
  EXPECT_EQ(a.log(), (std::vector<std::string>{"zip-progress 1", "zip-progress 2", "zip-progress 3", "answer"}));
  ASSERT_EQ(payloads.size(), 3u);
  EXPECT_EQ(payloads[2], (Json{{"job", "g-zip-1"}, {"done", 3}, {"total", 3}}));
}

TEST(Runtime, ProgressWithoutListenersIsIgnored) {
  tolv::shell::set_event_sink([](const std::string&, const Json&) { throw std::runtime_error("view gone"); });
  // An exception from the sink must stay inside emit_progress, or a closed view would fail the job
  // that reports.
  EXPECT_NO_THROW(tolv::shell::emit_progress(tolv::shell::kUploadProgress, {"j", 1, 2}));
  tolv::shell::set_event_sink(nullptr);
}

// Every way a body can end answers its call exactly once.
TEST(Runtime, FailingBodiesAreAnsweredOnce) {
  struct Case {
    const char* what;
    std::function<tolv::Result<std::string>()> job;
    std::string pattern;
  };
  // A returned error passes unchanged, while an exception becomes "task N panicked", with its
  // message as a JSON string if it has one: the quotes, the newline and the backslash come out
  // escaped. The 42 carries no message.
  const Case cases[] = {
      {"error sentence", [] { return tolv::Result<std::string>(tolv::fail("Login failed: no")); }, "Login failed: no"},
      {"throws with message",
       []() -> tolv::Result<std::string> { throw std::runtime_error("bad \"thing\"\n\\"); },
       R"(task [0-9]+ panicked with message "bad \\"thing\\"\\n\\\\")"},
      {"throws something else", []() -> tolv::Result<std::string> { throw 42; }, "task [0-9]+ panicked"},
  };
  for (const auto& k : cases) {
    Answers a;
    auto c = make_call(a, "sftp_test", Json::object());
    tolv::shell::spawn_task(c, [job = k.job](tolv::shell::CommandCall& call) { tolv::shell::answer_blocking(call, job); });
    ASSERT_TRUE(a.wait_for(1)) << k.what;
    std::this_thread::sleep_for(30ms);  // shows that no second answer follows
    auto got = a.all();
    ASSERT_EQ(got.size(), 1u) << k.what;
    EXPECT_FALSE(got[0].ok);
    EXPECT_TRUE(std::regex_match(got[0].text, std::regex(k.pattern))) << k.what << ": " << got[0].text;
  }
  // A task that throws before it starts a job.
  Answers a;
  auto c = make_call(a, "smtp_test", Json::object());
  // This throw happens outside answer_blocking, so spawn_task has to turn it into the answer.
  tolv::shell::spawn_task(c, [](tolv::shell::CommandCall&) { throw std::logic_error("oops"); });
  ASSERT_TRUE(a.wait_for(1));
  std::this_thread::sleep_for(30ms);  // shows that no second answer follows
  ASSERT_EQ(a.count(), 1u);
  EXPECT_TRUE(std::regex_match(a.all()[0].text, std::regex(R"(task [0-9]+ panicked with message "oops")")))
      << a.all()[0].text;
}

TEST(Runtime, JobsWaitingWhenTheRuntimeStopsAreCancelled) {
  // With a single blocking thread, the first job occupies it until release opens and the second
  // can only queue.
  tolv::shell::Runtime rt({.workers = 1, .max_blocking = 1});
  Answers a;
  std::latch release(1);
  std::atomic<uint64_t> second_id{0};
  auto first = make_call(a, "sftp_read", Json::object());
  auto second = make_call(a, "sftp_read", Json::object());
  std::latch started(1);
  tolv::shell::answer_blocking(rt, first, [&]() -> tolv::Result<uint64_t> {
    started.count_down();
    release.wait();
    return uint64_t{1};
  });
  // Without this wait the first job might still be queued at shutdown and be cancelled as well.
  started.wait();
  auto job = tolv::shell::run_blocking(rt, []() -> tolv::Result<uint64_t> { return uint64_t{2}; });
  second_id = job.id();
  auto resp = std::make_shared<tolv::shell::Responder>(std::move(second.responder));
  job.then([resp](tolv::Result<uint64_t> r) { tolv::shell::answer_command(*resp, std::move(r)); });
  // Must return while the first job still runs: that job is released only further down, so a
  // shutdown that waited for it would hang the test.
  rt.shutdown();
  ASSERT_TRUE(a.wait_for(1));
  // The number shows that the job's own result was delivered; a Responder dropped unanswered would
  // name the command instead.
  EXPECT_EQ(a.all()[0].text, "task " + std::to_string(second_id) + " was cancelled");
  release.count_down();
  ASSERT_TRUE(a.wait_for(2));
  // A job already running at shutdown is not cut off; it finishes and its answer still arrives.
  EXPECT_EQ(a.all()[1].text, "1");
}

TEST(Runtime, WaitGivesTheJobsResult) {
  // The job returns a plain string, yet wait gives a Result, which is checked before the value is
  // taken.
  auto job = tolv::shell::run_blocking([] { return std::string("done"); });
  auto r = job.wait();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "done");
}

TEST(Answer, ValuesAreWrittenAsJson) {
  Answers a;
  auto r1 = a.responder("x");
  tolv::shell::answer_command(r1, tolv::Result<std::optional<std::string>>(std::nullopt));
  auto r2 = a.responder("x");
  tolv::shell::answer_command(r2, tolv::Result<void>());
  auto r3 = a.responder("x");
  tolv::shell::answer_command(r3, tolv::Result<std::vector<std::string>>(std::vector<std::string>{"a", "b\xff"}));
  auto r4 = a.responder("x");
  tolv::shell::answer_command(r4, tolv::Result<tolv::shell::JobProgress>(tolv::shell::JobProgress{"j", 1, 2}));
  // No wait is needed, as answer_command calls the responder before it returns.
  ASSERT_EQ(a.count(), 4u);
  EXPECT_EQ(a.all()[0].text, "null");
  EXPECT_EQ(a.all()[1].text, "null");
  // The byte FF is not valid UTF-8. It is written as U+FFFD, the bytes EF BF BD, where the
  // library's default dump would throw.
  EXPECT_EQ(a.all()[2].text, "[\"a\",\"b\xEF\xBF\xBD\"]");
  EXPECT_EQ(a.all()[3].text, R"({"job":"j","done":1,"total":2})");
}

}  // namespace
