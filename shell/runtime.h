// The asynchronous runtime: a fixed pool of workers for command tasks and a growing pool of blocking
// workers for their blocking jobs (one job per call). Nothing here waits for running work at exit.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "shell/answer.h"
#include "shell/command.h"
#include "shell/result.h"

namespace tolv::shell {

struct RuntimeOptions {
  unsigned workers = 0;        // 0: one per processor the process may use, at least 2
  unsigned max_blocking = 512;  // blocking workers alive at most; further jobs wait in line
  std::chrono::milliseconds keep_alive{10'000};  // an idle blocking worker ends after this
};

// Texts of work that ended without its own result.
std::string panic_text(uint64_t id, std::exception_ptr e);  // "task {} panicked with message {}" / "task {} panicked"
std::string cancelled_text(uint64_t id);                     // "task {} was cancelled"
// "{who} panicked with message \"...\"" or "{who} panicked".
std::string panicked_text(const std::string& who, std::exception_ptr e);

class Runtime {
 public:
  // Work runs with its id; on_cancel runs instead (on the caller of shutdown) when the work never started.
  using Work = std::function<void(uint64_t id)>;
  using Cancel = std::function<void(uint64_t id)>;

  explicit Runtime(RuntimeOptions opts = {});
  ~Runtime();  // shutdown(); running work is not waited for
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  static Runtime& shared();  // created on first use, never torn down while the program runs

  uint64_t spawn(Work work, Cancel on_cancel = {});           // on a worker
  uint64_t spawn_blocking(Work work, Cancel on_cancel = {});  // on the blocking pool
  // Takes no more work and cancels what waits in line; threads end after their current work.
  void shutdown();

  struct State;

 private:
  std::shared_ptr<State> s_;
};

// ---- blocking jobs ----

namespace detail {
template <class R>
struct job_value {
  using type = R;
};
template <class T>
struct job_value<Result<T>> {
  using type = T;
};
template <>
struct job_value<Result<void>> {
  using type = void;
};

template <class T>
struct JobState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<T>> result;
  std::function<void(Result<T>)> then;
  void finish(Result<T> r) {
    std::function<void(Result<T>)> cb;
    {
      std::lock_guard lk(mu);
      if (result) return;
      if (then) {
        cb = std::move(then);
        then = nullptr;
        result.emplace(fail(""));  // consumed by the continuation
      } else {
        result.emplace(std::move(r));
      }
    }
    cv.notify_all();
    if (cb) cb(std::move(r));
  }
};
}  // namespace detail

// Handle of one blocking job: wait() blocks for its result; then() runs a continuation on the job's thread
// (or at once when it has ended). Use exactly one of the two.
template <class T>
class BlockingJob {
 public:
  explicit BlockingJob(std::shared_ptr<detail::JobState<T>> s, uint64_t id) : s_(std::move(s)), id_(id) {}
  uint64_t id() const { return id_; }

  Result<T> wait() {
    std::unique_lock lk(s_->mu);
    s_->cv.wait(lk, [&] { return s_->result.has_value(); });
    return std::move(*s_->result);
  }

  void then(std::function<void(Result<T>)> cb) {
    std::unique_lock lk(s_->mu);
    if (s_->result) {
      auto r = std::move(*s_->result);
      lk.unlock();
      cb(std::move(r));
      return;
    }
    s_->then = std::move(cb);
  }

 private:
  std::shared_ptr<detail::JobState<T>> s_;
  uint64_t id_;
};

// Hands one blocking job to the runtime's blocking pool. The job returns a value or a Result; a job that
// throws or is cancelled yields the runtime's text for it as the error.
template <class F>
auto run_blocking(Runtime& rt, F job) {
  using R = std::invoke_result_t<F&>;
  using T = typename detail::job_value<R>::type;
  auto st = std::make_shared<detail::JobState<T>>();
  auto fn = std::make_shared<F>(std::move(job));
  uint64_t id = rt.spawn_blocking(
      [st, fn](uint64_t id) {
        try {
          if constexpr (std::is_same_v<R, Result<T>>) {
            st->finish((*fn)());
          } else if constexpr (std::is_void_v<R>) {
            (*fn)();
            st->finish(Result<void>());
          } else {
            st->finish(Result<T>((*fn)()));
          }
        } catch (...) {
          st->finish(fail(panic_text(id, std::current_exception())));
        }
      },
      [st](uint64_t id) { st->finish(fail(ErrorKind::cancelled, cancelled_text(id))); });
  return BlockingJob<T>(st, id);
}

template <class F>
auto run_blocking(F job) {
  return run_blocking(Runtime::shared(), std::move(job));
}

// ---- command tasks ----

// Moves the call into a detached task on a worker and returns at once. The task answers the call;
// a task that throws answers the panicked text, one that never starts the cancelled text.
void spawn_task(Runtime& rt, CommandCall& call, std::function<void(CommandCall&)> task);
void spawn_task(CommandCall& call, std::function<void(CommandCall&)> task);

// Runs job as the call's one blocking job and answers the call with its outcome (value, error sentence,
// or the runtime's panicked/cancelled text). The call's responder moves into the job.
template <class F>
void answer_blocking(Runtime& rt, CommandCall& call, F job) {
  auto resp = std::make_shared<Responder>(std::move(call.responder));
  run_blocking(rt, std::move(job)).then([resp](auto r) { answer_command(*resp, std::move(r)); });
}
template <class F>
void answer_blocking(CommandCall& call, F job) {
  answer_blocking(Runtime::shared(), call, std::move(job));
}

}  // namespace tolv::shell
