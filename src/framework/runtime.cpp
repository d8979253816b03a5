#include "framework/runtime.h"

#include <cstring>
#include <system_error>

namespace fw {

ThreadPool::ThreadPool(size_t threads) {
  workers_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) workers_.emplace_back(work, state_);
}

ThreadPool::~ThreadPool() { shutdown(); }

bool ThreadPool::submit(std::function<void()> job) {
  {
    std::lock_guard lk(state_->mu);
    if (state_->stopping) return false;
    state_->queue.push_back(std::move(job));
  }
  state_->cv.notify_one();
  return true;
}

void ThreadPool::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(state_->mu);
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->cv.notify_all();
  dropped.clear();  // destroys the queued jobs outside the lock
  std::lock_guard jl(join_mu_);
  for (auto& t : workers_) {
    if (!t.joinable()) continue;
    // A job that shuts its own pool down can't join itself; its thread ends
    // after the job returns, holding the shared state.
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  workers_.clear();
}

void ThreadPool::work(std::shared_ptr<State> state) {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lk(state->mu);
      state->cv.wait(lk, [&] { return state->stopping || !state->queue.empty(); });
      if (state->stopping) return;
      job = std::move(state->queue.front());
      state->queue.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A task's failure is its own business; the worker lives on.
    }
  }
}

Runtime::Runtime(size_t task_threads, size_t blocking_threads)
    : tasks_(task_threads), blocking_(blocking_threads) {}

Runtime::~Runtime() { shutdown(); }

bool Runtime::spawn(std::function<void()> task) { return tasks_.submit(std::move(task)); }

void Runtime::shutdown() {
  // Blocking jobs first, so tasks waiting on them are released.
  blocking_.shutdown();
  tasks_.shutdown();
}

Status spawn_thread(std::function<void()> body) {
  try {
    std::thread t([body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
      }
    });
    t.detach();
    return {};
  } catch (const std::system_error& e) {
    return err(std::string("failed to spawn thread: ") + e.what());
  }
}

}  // namespace fw
