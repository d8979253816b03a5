#pragma once
// A job run on the main thread for a waiting thread: the texts of its
// failures, the meeting point of job and waiter, and App::run_on_main.

#include "framework/app.h"
#include "framework/result.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace fw {

// The error texts of run_on_main.
std::string main_timeout_text();     // not run: no answer in time
std::string loop_ended_text();       // not run: the loop has ended
std::string main_stopped_text();     // not run: the waiter was asked to stop
std::string main_queue_full_text();  // not run: the main thread's queue is full
std::string main_started_text();     // started, not finished in time
// The loop's end as an error of its kind.
Error loop_ended_error();

// The meeting point of one main-thread job and its waiter.
class MainJobSlot {
 public:
  // The job's side: true when it may run (the waiter has not given up).
  bool claim();
  // The job's side, once it ran: its failure, or none.
  void finish(std::optional<Error> failure);
  // The job was destroyed without running (the loop ended).
  void drop();
  // The waiter's side: none when the job ran and returned, else the error.
  std::optional<Error> wait(std::chrono::milliseconds timeout);

 private:
  enum : int { kPending, kRunning, kAbandoned };
  std::atomic<int> state_{kPending};
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool finished_ = false;
  std::optional<Error> error_;
};

template <typename T>
Result<T> App::run_on_main(std::function<T()> job, std::chrono::milliseconds timeout) {
  auto failure = [](const char* what) {
    return err(ErrorKind::JobStarted, std::string("the main-thread job failed: ") + what);
  };
  if (on_main_thread()) {
    try {
      return job();
    } catch (const std::exception& e) {
      return failure(e.what());
    } catch (...) {
      return failure("an unknown exception");
    }
  }
  if (loop_ended()) return loop_ended_error();
  struct Slot : MainJobSlot {
    std::optional<T> value;
  };
  // Answers "dropped" when the job is destroyed unrun; built in place, as a
  // temporary would answer as it died.
  struct DropGuard {
    std::shared_ptr<Slot> s;
    bool ran = false;
    ~DropGuard() {
      if (s && !ran) s->drop();
    }
  };
  auto slot = std::make_shared<Slot>();
  auto guard = std::make_shared<DropGuard>();
  guard->s = slot;
  Status posted = offer_to_main([guard, job = std::move(job), failure]() mutable {
    guard->ran = true;
    Slot& s = *guard->s;
    if (!s.claim()) return;  // the waiter gave up: never run
    std::optional<Error> failed;
    try {
      s.value.emplace(job());
    } catch (const std::exception& e) {
      failed = failure(e.what());
    } catch (...) {
      failed = failure("an unknown exception");
    }
    s.finish(std::move(failed));
  });
  guard.reset();
  if (!posted) return posted.failure();
  if (auto e = slot->wait(timeout)) return std::move(*e);
  return std::move(*slot->value);
}

}  // namespace fw
