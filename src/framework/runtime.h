#pragma once
// The task runtime: quick async tasks on a small pool, anything that waits
// (a server, a child process, a page, another command) on a bounded pool of
// its own, so that a wait never holds a thread that a quick task needs. Both
// pools are owned threads (framework/threads.h): a shutdown stops them,
// wakes their sleeps and joins them in bounded time.

#include "framework/result.h"
#include "framework/shares.h"
#include "framework/threads.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

namespace fw {

// How many threads each pool may have and how many jobs may wait in its
// queue: the one place these numbers live. A pool starts a thread when a job
// finds none free, up to its number, and keeps it until shutdown: start-up
// pays for no thread that nothing uses yet.
//
// Each page has a share of each pool (framework/shares.h): so many of its
// jobs run at once, so many wait in its line; the cockpit and the shell have
// threads and queue places of their own beside the pages'.
struct RuntimeSizes {
  size_t task_threads = 8;  // quick bodies that never wait
  size_t task_queue = 512;
  size_t blocking_threads = 32;  // work that waits
  size_t blocking_queue = 512;
  // Jobs posted to the main loop and not yet run (App::post_to_main).
  size_t main_queue = 4096;
  // A page's share, and the room of the cockpit and the shell.
  size_t task_page_threads = 4;
  size_t task_own_threads = 2;
  size_t task_page_queue = 64;
  size_t task_own_queue = 64;
  size_t blocking_page_threads = 8;
  size_t blocking_own_threads = 8;
  size_t blocking_page_queue = 64;
  size_t blocking_own_queue = 64;
};

std::string queue_full_text();     // "the task queue is full"
std::string runtime_ended_text();  // "the runtime has shut down"

// At most `threads` worker threads over one bounded queue, each started when
// a job finds every started one busy. Jobs are queued by their share (the
// submitting thread's, framework/shares.h) and taken in turn, one share after
// another, each within its share's bound. A job offered to a full queue or
// line, or after shutdown(), is refused with an error and destroyed unrun; so
// is one that finds no worker when the system refuses the pool its first
// thread.
class ThreadPool {
 public:
  // `threads` threads and `max_queued` jobs, with no page bound of its own.
  ThreadPool(const std::string& name, size_t threads, size_t max_queued);
  // `bounds.places` threads, `bounds.waiting` queued, shared by page.
  ThreadPool(std::string name, const ShareBounds& bounds);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // `what` names the job in the shutdown's list of late workers. The job
  // counts against the calling thread's share and runs in it.
  Status submit(std::function<void()> job, std::string what = {});
  Status submit(std::function<void()> job, std::string what, Share share);
  // Asks the workers to stop (their sleeps wake) and drops the queued jobs.
  void request_stop();
  // request_stop, then joins the workers within `limit`; answers the names
  // of those still running, each with the job it runs: "blocking-3
  // (fgread2-walk)".
  std::vector<std::string> shutdown(std::chrono::milliseconds limit = ThreadGroup::kJoinLimit);
  size_t threads() const { return threads_; }
  // How many workers have been started so far.
  size_t started() const;
  size_t queued() const;
  // How many of `key`'s jobs run now.
  size_t running_of(const std::string& key) const;
  // True on one of this pool's own workers.
  bool on_worker() const;

 private:
  struct Job {
    std::function<void()> run;
    std::string what;
    Share share;
  };
  struct State {
    explicit State(ShareBounds bounds) : lines(std::move(bounds)) {}
    mutable std::mutex mu;
    std::condition_variable_any cv;
    FairLines<Job> lines;
    std::map<std::string, std::string> running;  // worker name -> what it runs
    size_t started = 0;                          // workers started
    size_t idle = 0;                             // workers waiting for a job
    bool stopping = false;
  };
  static void work(const std::shared_ptr<State>& state, const std::string& worker);
  // An error when the system refused the thread and the pool has no worker
  // left to take the queue.
  Status start_worker(size_t index);
  std::string name_;
  std::shared_ptr<State> state_;
  size_t threads_ = 0;
  ThreadGroup workers_;
};

class Runtime {
 public:
  explicit Runtime(RuntimeSizes sizes = {});
  ~Runtime();

  // Starts a quick async task on the task pool; an error when the queue is
  // full or the runtime has shut down. `what` names it should it be late
  // at shutdown.
  Status spawn(std::function<void()> task, std::string what = {});
  // Starts work that waits on the blocking pool; the same errors.
  Status spawn_blocking(std::function<void()> job, std::string what = {});
  // The same, for `share` in place of the calling thread's.
  Status spawn(std::function<void()> task, std::string what, Share share);
  Status spawn_blocking(std::function<void()> job, std::string what, Share share);
  // How many of `key`'s jobs run on the blocking pool now.
  size_t blocking_running_of(const std::string& key) const { return blocking_.running_of(key); }

  // Runs `f` on the blocking pool and waits for its value (call it from a
  // task, never from the main thread). On a blocking worker it runs in
  // place: a job that waited for a job queued behind it could wait for
  // ever. A job the pool refused or dropped answers an error.
  template <typename F>
  auto block_on(F&& f) -> Result<std::invoke_result_t<F>>;

  const RuntimeSizes& sizes() const { return sizes_; }

  void request_stop();
  std::vector<std::string> shutdown(std::chrono::milliseconds limit = ThreadGroup::kJoinLimit);

 private:
  template <typename T, typename F>
  static Result<T> run_here(F& f);

  RuntimeSizes sizes_;
  ThreadPool tasks_;
  ThreadPool blocking_;
};

template <typename T, typename F>
Result<T> Runtime::run_here(F& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    return err(e.what());
  } catch (...) {
    return err("blocking job failed with an unknown exception");
  }
}

template <typename F>
auto Runtime::block_on(F&& f) -> Result<std::invoke_result_t<F>> {
  using T = std::invoke_result_t<F>;
  static_assert(!std::is_void_v<T>, "block_on needs a value");
  if (blocking_.on_worker()) return run_here<T>(f);
  auto p = std::make_shared<std::promise<T>>();
  auto fut = p->get_future();
  auto queued = blocking_.submit([p, f = std::forward<F>(f)]() mutable {
    try {
      p->set_value(f());
    } catch (...) {
      p->set_exception(std::current_exception());
    }
  });
  if (!queued) return err(queued.error());
  try {
    return fut.get();
  } catch (const std::future_error&) {
    return err(runtime_ended_text());
  } catch (const std::exception& e) {
    return err(e.what());
  } catch (...) {
    return err("blocking job failed with an unknown exception");
  }
}

}  // namespace fw
