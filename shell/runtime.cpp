/*
 * Runs queued work on two thread pools that share one State under one mutex: a fixed set of
 * workers, and blocking threads that are started on demand and end when idle. Spawning gives an
 * item its id, queues it and wakes a thread; shutdown empties both queues and cancels what it took
 * from them. Threads hold the State by shared pointer, so they may outlive the Runtime. spawn_task
 * builds on this to run a command call and reject it when its task throws or is cancelled.
 */
#include "shell/runtime.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <stop_token>
#include <thread>
#include <vector>

#include "shell/cpus.h"

namespace tolv::shell {

namespace {

// Shared by both pools and by all Runtime objects, so an id names one piece of work in the whole
// process.
std::atomic<uint64_t> g_next_id{1};

// The message written the way the runtime's texts quote it: in double quotes, with escapes.
std::string quote_message(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

struct Item {
  uint64_t id;
  Runtime::Work work;
  Runtime::Cancel cancel;
};

}  // namespace

std::string panicked_text(const std::string& who, std::exception_ptr e) {
  std::optional<std::string> msg;
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    msg = ex.what();
  } catch (const std::string& s) {
    msg = s;
  } catch (const char* s) {
    // A null pointer leaves msg unset, which gives the text without a message.
    if (s) msg = s;
  } catch (...) {
  }
  if (msg) return who + " panicked with message " + quote_message(*msg);
  return who + " panicked";
}

std::string panic_text(uint64_t id, std::exception_ptr e) { return panicked_text("task " + std::to_string(id), e); }

std::string cancelled_text(uint64_t id) { return "task " + std::to_string(id) + " was cancelled"; }

struct Runtime::State {
  RuntimeOptions opts;
  std::mutex mu;
  std::condition_variable_any cv_work;
  std::condition_variable_any cv_blocking;
  std::deque<Item> work_q;
  std::deque<Item> blocking_q;
  bool stopped = false;
  unsigned blocking_threads = 0;
  unsigned blocking_idle = 0;
  std::vector<std::jthread> workers;
  std::vector<std::jthread> blocking;  // finished ones are joined when the next one starts
  // A thread can't join itself, so it leaves its id here under mu and spawn_blocking joins it
  // later.
  std::vector<std::thread::id> blocking_done;

  static void run(Item& it) {
    try {
      it.work(it.id);
    } catch (...) {
      // Work wraps its own failures; nothing may take a pool thread down.
    }
  }

  void worker_loop(std::stop_token) {
    for (;;) {
      Item it;
      {
        std::unique_lock lk(mu);
        cv_work.wait(lk, [&] { return stopped || !work_q.empty(); });
        // Empty after the wait means stopped.
        if (work_q.empty()) return;
        it = std::move(work_q.front());
        work_q.pop_front();
      }
      run(it);
    }
  }

  void blocking_loop() {
    for (;;) {
      Item it;
      {
        std::unique_lock lk(mu);
        ++blocking_idle;
        bool got = cv_blocking.wait_for(lk, opts.keep_alive, [&] { return stopped || !blocking_q.empty(); });
        --blocking_idle;
        // The lock is still held from the check to the count, so spawn_blocking never takes a
        // leaving thread for an idle one.
        if (!got || blocking_q.empty()) {
          --blocking_threads;
          blocking_done.push_back(std::this_thread::get_id());
          return;
        }
        it = std::move(blocking_q.front());
        blocking_q.pop_front();
      }
      run(it);
    }
  }
};

Runtime::Runtime(RuntimeOptions opts) : s_(std::make_shared<State>()) {
  if (opts.workers == 0) opts.workers = std::max(2u, usable_cpus());
  // With a limit of 0 no blocking thread would ever start and jobs would wait until shutdown.
  if (opts.max_blocking == 0) opts.max_blocking = 1;
  s_->opts = opts;
  for (unsigned i = 0; i < opts.workers; ++i)
    s_->workers.emplace_back([st = s_](std::stop_token t) { st->worker_loop(t); });
}

Runtime::~Runtime() {
  shutdown();
  // Threads hold the state themselves; do not wait for work that is still running.
  std::lock_guard lk(s_->mu);
  // A jthread still attached would be joined by its destructor, which may run on that very thread
  // when it is the last holder of the state.
  for (auto& t : s_->workers) t.detach();
  for (auto& t : s_->blocking) t.detach();
}

Runtime& Runtime::shared() {
  // At exit its destructor only stops new work; running tasks keep their own state.
  static Runtime rt;
  return rt;
}

uint64_t Runtime::spawn(Work work, Cancel on_cancel) {
  uint64_t id = g_next_id.fetch_add(1);
  {
    std::unique_lock lk(s_->mu);
    if (s_->stopped) {
      // Unlocked first, so that on_cancel may call back into the runtime. The id is returned even
      // though the work will not run.
      lk.unlock();
      if (on_cancel) on_cancel(id);
      return id;
    }
    s_->work_q.push_back({id, std::move(work), std::move(on_cancel)});
  }
  s_->cv_work.notify_one();
  return id;
}

uint64_t Runtime::spawn_blocking(Work work, Cancel on_cancel) {
  uint64_t id = g_next_id.fetch_add(1);
  {
    std::unique_lock lk(s_->mu);
    if (s_->stopped) {
      lk.unlock();
      if (on_cancel) on_cancel(id);
      return id;
    }
    s_->blocking_q.push_back({id, std::move(work), std::move(on_cancel)});
    // Compared with the queue length, not with 0, because a notified thread counts as idle until
    // it wakes. With one idle thread, a first job gives 1 < 1 and starts nothing; a second queued
    // before it wakes gives 1 < 2 and starts a thread.
    if (s_->blocking_idle < s_->blocking_q.size() && s_->blocking_threads < s_->opts.max_blocking) {
      // Reap threads that ended on their keep-alive before starting another.
      std::erase_if(s_->blocking, [&](std::jthread& t) {
        for (auto id2 : s_->blocking_done)
          if (t.get_id() == id2) {
            // Joining under mu can't deadlock: the thread recorded its id while holding mu, and
            // has released it for good by now.
            t.join();
            return true;
          }
        return false;
      });
      s_->blocking_done.clear();
      ++s_->blocking_threads;
      s_->blocking.emplace_back([st = s_] { st->blocking_loop(); });
    }
  }
  s_->cv_blocking.notify_one();
  return id;
}

void Runtime::shutdown() {
  std::deque<Item> dropped;
  {
    std::lock_guard lk(s_->mu);
    if (s_->stopped) return;
    s_->stopped = true;
    // Moved out so that the cancel callbacks run without the lock, on the thread that called
    // shutdown.
    for (auto& it : s_->work_q) dropped.push_back(std::move(it));
    for (auto& it : s_->blocking_q) dropped.push_back(std::move(it));
    s_->work_q.clear();
    s_->blocking_q.clear();
  }
  s_->cv_work.notify_all();
  s_->cv_blocking.notify_all();
  for (auto& it : dropped) {
    if (!it.cancel) continue;
    // One callback that throws must not keep the others from being told.
    try {
      it.cancel(it.id);
    } catch (...) {
    }
  }
}

// ---- command tasks ----

void spawn_task(Runtime& rt, CommandCall& call, std::function<void(CommandCall&)> task) {
  // Work and cancel callback share the call, since either may be the one to answer it; the
  // caller's object is left moved from.
  auto owned = std::make_shared<CommandCall>(std::move(call));
  auto fn = std::make_shared<std::function<void(CommandCall&)>>(std::move(task));
  rt.spawn(
      [owned, fn](uint64_t id) {
        try {
          (*fn)(*owned);
        } catch (...) {
          // Has no effect when the task had already answered before it threw.
          owned->responder.reject(panic_text(id, std::current_exception()));
        }
      },
      [owned](uint64_t id) { owned->responder.reject(fail(ErrorKind::cancelled, cancelled_text(id))); });
}

void spawn_task(CommandCall& call, std::function<void(CommandCall&)> task) {
  spawn_task(Runtime::shared(), call, std::move(task));
}

}  // namespace tolv::shell
