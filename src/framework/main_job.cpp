#include "framework/platform.h"

namespace fw {

// ---------------------------------------------------------------- texts

std::string main_timeout_text() { return "the main thread did not answer in time"; }
std::string loop_ended_text() { return "the main loop has ended"; }
std::string main_stopped_text() { return "the waiting thread was asked to stop"; }
std::string main_queue_full_text() { return "the main thread's queue is full"; }
std::string main_started_text() { return "the main-thread job started but did not finish in time"; }
Error loop_ended_error() { return err(ErrorKind::LoopEnded, loop_ended_text()); }

// ---------------------------------------------------------------- MainJobSlot

bool MainJobSlot::claim() {
  int pending = kPending;
  return state_.compare_exchange_strong(pending, kRunning, std::memory_order_acq_rel);
}

void MainJobSlot::finish(std::optional<Error> failure) {
  std::lock_guard lk(mu_);
  finished_ = true;
  error_ = std::move(failure);
  cv_.notify_all();
}

void MainJobSlot::drop() {
  if (!claim()) return;
  finish(loop_ended_error());
}

std::optional<Error> MainJobSlot::wait(std::chrono::milliseconds timeout) {
  const std::stop_token stop = current_stop_token();
  std::unique_lock lk(mu_);
  if (cv_.wait_for(lk, stop, timeout, [&] { return finished_; })) return error_;
  // The one race: whoever moves the job out of pending decides.
  int pending = kPending;
  if (state_.compare_exchange_strong(pending, kAbandoned, std::memory_order_acq_rel))
    return err(stop.stop_requested() ? main_stopped_text() : main_timeout_text());
  // The job is running on the main thread now: give it a second bound.
  if (cv_.wait_for(lk, stop, timeout, [&] { return finished_; })) return error_;
  return err(ErrorKind::JobStarted, main_started_text());
}

Status App::run_on_main(std::function<void()> job, std::chrono::milliseconds timeout) {
  auto r = run_on_main<bool>(
      [job = std::move(job)] {
        job();
        return true;
      },
      timeout);
  if (!r) return r.failure();
  return {};
}

}  // namespace fw
