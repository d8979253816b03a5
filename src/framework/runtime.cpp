#include "framework/runtime.h"

#include <cstdio>
#include <exception>
#include <optional>

namespace fw {

namespace {

// The pool whose worker this thread is, if any.
thread_local const void* t_pool = nullptr;

}  // namespace

std::string queue_full_text() { return "the task queue is full"; }
std::string runtime_ended_text() { return "the runtime has shut down"; }

ThreadPool::ThreadPool(std::string name, size_t threads, size_t max_queued)
    : name_(std::move(name)), threads_(threads), workers_(name_) {
  state_->max_queued = max_queued;
}

ThreadPool::~ThreadPool() { shutdown(); }

Status ThreadPool::start_worker(size_t index) {
  std::string worker = name_ + "-" + std::to_string(index);
  auto started = workers_.start(worker, [s = state_, worker] { work(s, worker); });
  if (started) return {};
  std::deque<Job> stranded;
  {
    std::lock_guard lk(state_->mu);
    --state_->started;
    // A pool that is stopping drops its queue anyway.
    if (state_->stopping) return {};
    std::fprintf(stderr, "zav-desktop: %s\n", started.error().c_str());
    // With no worker at all nothing would ever take the queue: its jobs go
    // unrun (their waiters are told) and this one is refused, never left to
    // wait for ever.
    if (state_->started > 0) return {};
    stranded.swap(state_->queue);
  }
  stranded.clear();  // destroys the jobs outside the lock
  return started;
}

Status ThreadPool::submit(std::function<void()> job, std::string what) {
  std::optional<size_t> grow;
  {
    std::lock_guard lk(state_->mu);
    if (state_->stopping) return err(runtime_ended_text());
    if (state_->queue.size() >= state_->max_queued) return err(queue_full_text());
    state_->queue.push_back({std::move(job), std::move(what)});
    // More jobs waiting than workers waiting: one more worker, while the
    // pool may have one.
    if (state_->idle < state_->queue.size() && state_->started < threads_) grow = state_->started++;
  }
  if (grow)
    if (auto started = start_worker(*grow); !started) return started;
  state_->cv.notify_one();
  return {};
}

size_t ThreadPool::started() const {
  std::lock_guard lk(state_->mu);
  return state_->started;
}

size_t ThreadPool::queued() const {
  std::lock_guard lk(state_->mu);
  return state_->queue.size();
}

bool ThreadPool::on_worker() const { return t_pool == state_.get(); }

void ThreadPool::request_stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lk(state_->mu);
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->cv.notify_all();
  workers_.request_stop();
  dropped.clear();  // destroys the queued jobs outside the lock
}

std::vector<std::string> ThreadPool::shutdown(std::chrono::milliseconds limit) {
  request_stop();
  auto late = workers_.stop_and_join(limit);
  std::lock_guard lk(state_->mu);
  for (auto& name : late)
    if (auto it = state_->running.find(name); it != state_->running.end() && !it->second.empty())
      name += " (" + it->second + ")";
  return late;
}

void ThreadPool::work(const std::shared_ptr<State>& state, const std::string& worker) {
  const std::stop_token stop = current_stop_token();
  t_pool = state.get();
  for (;;) {
    Job job;
    {
      std::unique_lock lk(state->mu);
      ++state->idle;
      state->cv.wait(lk, stop, [&] { return state->stopping || !state->queue.empty(); });
      --state->idle;
      if (state->stopping || stop.stop_requested()) return;
      job = std::move(state->queue.front());
      state->queue.pop_front();
      state->running[worker] = job.what;
    }
    struct Done {
      State& s;
      const std::string& worker;
      ~Done() {
        std::lock_guard lk(s.mu);
        s.running.erase(worker);
      }
    } done{*state, worker};
    try {
      job.run();
    } catch (const std::exception& e) {
      // A task's failure is its own business; the worker lives on.
      std::fprintf(stderr, "zav-desktop: a task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "zav-desktop: a task failed with an unknown exception\n");
    }
  }
}

Runtime::Runtime(RuntimeSizes sizes)
    : sizes_(sizes),
      tasks_("task", sizes.task_threads, sizes.task_queue),
      blocking_("blocking", sizes.blocking_threads, sizes.blocking_queue) {}

Runtime::~Runtime() { shutdown(); }

Status Runtime::spawn(std::function<void()> task, std::string what) {
  return tasks_.submit(std::move(task), std::move(what));
}
Status Runtime::spawn_blocking(std::function<void()> job, std::string what) {
  return blocking_.submit(std::move(job), std::move(what));
}

void Runtime::request_stop() {
  // Blocking jobs first, so tasks waiting on them are released.
  blocking_.request_stop();
  tasks_.request_stop();
}

std::vector<std::string> Runtime::shutdown(std::chrono::milliseconds limit) {
  request_stop();
  auto late = blocking_.shutdown(limit);
  auto more = tasks_.shutdown(limit);
  late.insert(late.end(), more.begin(), more.end());
  return late;
}

}  // namespace fw
