#pragma once
// Waiting on a worker for an answer the main thread gives later, from an
// engine callback (a snapshot, a print, the cookie store): the one wait for
// it. It is bounded on the clock it is given, ends at once when the job or
// its answer is dropped unanswered, and wakes when the waiting thread is
// asked to stop, so a quit never waits out its time limit.
//
//   auto shot = fw::wait_for_main_answer<Result<std::string>>(app,
//       [](fw::MainAnswer<Result<std::string>> answer) {
//         view->snapshot(fmt, [answer](Result<std::string> r) { answer(std::move(r)); });
//       }, 8s);

#include "framework/clock.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

namespace fw {

// The error texts of wait_for_main_answer besides the run_on_main ones it
// shares (loop_ended_text, main_queue_full_text, main_timeout_text,
// main_stopped_text).
std::string main_unanswered_text();    // the job ran, its answer was dropped uncalled
std::string main_wait_on_main_text();  // asked on the main thread, which would wait on itself

namespace detail {

template <typename T>
struct MainAnswerState {
  std::mutex mu;
  std::optional<T> value;
  std::optional<Error> failure;
  std::stop_source wake;  // ends the waiter's sleep

  void settle(std::optional<T> v, std::optional<Error> why) {
    {
      std::lock_guard lk(mu);
      if (value || failure) return;
      if (v)
        value = std::move(v);
      else
        failure = std::move(why);
    }
    wake.request_stop();
  }
};

}  // namespace detail

// The main thread's side: call it once with the value, now or from a later
// callback; it may be copied into that callback. Later calls do nothing.
// When the last copy goes uncalled, the waiter hears so at once.
template <typename T>
class MainAnswer {
 public:
  explicit MainAnswer(std::shared_ptr<detail::MainAnswerState<T>> state)
      : holder_(std::make_shared<Holder>(std::move(state))) {}
  void operator()(T value) const { holder_->state->settle(std::move(value), std::nullopt); }
  // Ends the wait with `why` in place of a value.
  void fail(Error why) const { holder_->state->settle(std::nullopt, std::move(why)); }

 private:
  struct Holder {
    explicit Holder(std::shared_ptr<detail::MainAnswerState<T>> s) : state(std::move(s)) {}
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { state->settle(std::nullopt, err(main_unanswered_text())); }
    std::shared_ptr<detail::MainAnswerState<T>> state;
  };
  std::shared_ptr<Holder> holder_;
};

// One answer awaited: take() hands out its sending end once (copy it where
// the value will come from); wait() waits for it.
template <typename T>
class AnswerWait {
 public:
  AnswerWait() : answer_(MainAnswer<T>(state_)) {}
  MainAnswer<T> take() {
    MainAnswer<T> a = std::move(*answer_);
    answer_.reset();
    return a;
  }
  // The value, or at once the failure it was given or the drop of every
  // sending end; else, after `timeout` on `clock`, main_timeout_text(), or
  // main_stopped_text() as soon as the calling thread is asked to stop.
  Result<T> wait(std::chrono::milliseconds timeout, const Clock& clock = real_clock()) {
    answer_.reset();  // an end never handed out answers nothing
    const std::stop_token stop = current_stop_token();
    {
      std::stop_callback on_stop(stop, [s = state_] { s->wake.request_stop(); });
      (void)clock.sleep_for(timeout, state_->wake.get_token());
    }
    std::lock_guard lk(state_->mu);
    if (state_->value) return std::move(*state_->value);
    if (state_->failure) return *state_->failure;
    // Nothing came: a late answer finds the state and is dropped with it.
    return err(stop.stop_requested() ? main_stopped_text() : main_timeout_text());
  }

 private:
  std::shared_ptr<detail::MainAnswerState<T>> state_ =
      std::make_shared<detail::MainAnswerState<T>>();
  std::optional<MainAnswer<T>> answer_;
};

// Posts `start` to the main thread, handing it the answer, and waits for the
// first answer: at most `timeout` on `clock`, and not past the calling
// thread's stop. Worker threads only. Errors: loop_ended_error() (not posted,
// or the job was destroyed unrun), main_queue_full_text(), main_unanswered_text(),
// main_timeout_text(), main_stopped_text(), main_wait_on_main_text().
template <typename T>
Result<T> wait_for_main_answer(App& app, std::function<void(MainAnswer<T>)> start,
                               std::chrono::milliseconds timeout,
                               const Clock& clock = real_clock()) {
  if (app.on_main_thread()) return err(main_wait_on_main_text());
  AnswerWait<T> waiting;
  // Owns the answer until the job runs; a job destroyed unrun says so.
  struct Job {
    explicit Job(MainAnswer<T> a) : answer(std::move(a)) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() {
      if (answer) answer->fail(loop_ended_error());
    }
    std::optional<MainAnswer<T>> answer;
  };
  auto job = std::make_shared<Job>(waiting.take());
  const Status posted = app.offer_to_main([job, start = std::move(start)]() mutable {
    MainAnswer<T> answer = std::move(*job->answer);
    job->answer.reset();
    start(std::move(answer));
  });
  job.reset();
  if (!posted) return posted.failure();
  return waiting.wait(timeout, clock);
}

}  // namespace fw
