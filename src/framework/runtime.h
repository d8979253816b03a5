#pragma once
// The task runtime: async tasks on a small pool, slow blocking work on a
// bounded pool of its own, and plain long-lived threads.

#include "framework/result.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace fw {

// A fixed set of worker threads over one queue. Jobs queued after shutdown()
// are dropped (destroyed unrun) and submit answers false.
class ThreadPool {
 public:
  explicit ThreadPool(size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  bool submit(std::function<void()> job);
  // Finishes the running jobs, drops the queued ones, joins the workers.
  void shutdown();
  size_t threads() const { return workers_.size(); }

 private:
  // Shared with the workers, so a worker that outlives the pool (the pool was
  // shut down from inside one of its own jobs) still has valid state.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
  };
  static void work(std::shared_ptr<State> state);
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<std::thread> workers_;
  std::mutex join_mu_;
};

class Runtime {
 public:
  Runtime(size_t task_threads = 4, size_t blocking_threads = 32);
  ~Runtime();

  // Starts an async task. False once the runtime has shut down.
  bool spawn(std::function<void()> task);

  // Runs `f` on the blocking pool and waits for its value (call it from a
  // task, never from the main thread). A job the pool dropped answers an error.
  template <typename F>
  auto block_on(F&& f) -> Result<std::invoke_result_t<F>>;

  void shutdown();

 private:
  ThreadPool tasks_;
  ThreadPool blocking_;
};

// Starts a detached long-lived thread; the error text is "failed to spawn
// thread" followed by the system's reason.
Status spawn_thread(std::function<void()> body);

template <typename F>
auto Runtime::block_on(F&& f) -> Result<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  static_assert(!std::is_void_v<T>, "block_on needs a value");
  auto p = std::make_shared<std::promise<T>>();
  auto fut = p->get_future();
  bool queued = blocking_.submit([p, f = std::forward<F>(f)]() mutable {
    try {
      p->set_value(f());
    } catch (...) {
      p->set_exception(std::current_exception());
    }
  });
  if (!queued) return err("the runtime has shut down");
  try {
    return fut.get();
  } catch (const std::future_error&) {
    return err("the runtime has shut down");
  } catch (const std::exception& e) {
    return err(e.what());
  } catch (...) {
    return err("blocking job failed");
  }
}

}  // namespace fw
