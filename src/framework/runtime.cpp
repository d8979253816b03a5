/*
 * Queues jobs under the share that asked for them and runs them on named worker threads, which are
 * started as demand grows up to the pool's places. A submit puts the job in the pool's lines and
 * wakes or adds a worker; the worker picks the next job whose share may start, runs it under that
 * share and gives the place back. Submitters and workers meet in one State, guarded by its mutex
 * and held by shared pointer. Stopping refuses new jobs, drops the waiting ones unrun and then
 * waits a limited time for those still running. Runtime pairs two such pools, tasks and blocking
 * jobs.
 */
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

// Bounds without any division between pages: with 4 threads and a queue of 100, a single page may
// fill all 4 places and all 100 waiting slots, and nothing is set aside for the shell's own work.
ThreadPool::ThreadPool(const std::string& name, size_t threads, size_t max_queued)
    : ThreadPool(name, ShareBounds{.pot = name,
                                   .places = threads,
                                   .page_places = threads,
                                   .own_places = 0,
                                   .waiting = max_queued,
                                   .page_waiting = max_queued,
                                   .own_waiting = 0}) {}

// workers_ is built from name_ because the parameter has been moved from by then, so name_ has to
// be initialised first.
ThreadPool::ThreadPool(std::string name, const ShareBounds& bounds)
    : name_(std::move(name)),
      state_(std::make_shared<State>(bounds)),
      threads_(bounds.places),
      workers_(name_) {}

ThreadPool::~ThreadPool() { shutdown(); }

// Expects the caller to have counted this worker in `started` already, and takes that back if the
// thread can't start. Success is also the answer when other workers remain, since they will reach
// the queued job.
Status ThreadPool::start_worker(size_t index) {
  std::string worker = name_ + "-" + std::to_string(index);
  auto started = workers_.start(worker, [s = state_, worker] { work(s, worker); });
  if (started) return {};
  // Lives outside the locked block: destroying a job runs the destructors of whatever it captured,
  // and one that called back into the pool would deadlock on mu.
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
    stranded = state_->lines.drop_waiting();
  }
  stranded.clear();  // destroys the jobs outside the lock
  return started;
}

Status ThreadPool::submit(std::function<void()> job, std::string what) {
  return submit(std::move(job), std::move(what), current_share());
}

// The stop check, the refusal, the queueing and the count of workers share one lock, so no job
// slips in behind request_stop and two submitters can't both claim the last worker. With no worker
// idle, one job startable and `started` at 2 of 4, this call takes index 2 and leaves `started` at
// 3.
Status ThreadPool::submit(std::function<void()> job, std::string what, Share share) {
  std::optional<size_t> grow;
  {
    std::lock_guard lk(state_->mu);
    if (state_->stopping) return err(runtime_ended_text());
    switch (state_->lines.refusal(share)) {
      case FairLines<Job>::Refusal::PageFull:
        return err(page_share_full_text(state_->lines.bounds(), share.own_room));
      case FairLines<Job>::Refusal::PotFull:
        return err(queue_full_text());
      case FairLines<Job>::Refusal::None:
        break;
    }
    // A copy, because `share` is moved into the job within the same call that needs it to choose
    // the line.
    Share whose = share;
    state_->lines.wait(whose, {std::move(job), std::move(what), std::move(share)});
    // More jobs that may start than workers waiting: one more worker, while
    // the pool may have one.
    if (state_->idle < state_->lines.startable() && state_->started < threads_)
      grow = state_->started++;
  }
  // Called after the lock is released, as start_worker takes mu itself when it fails.
  if (grow)
    if (auto started = start_worker(*grow); !started) return started;
  // A new worker that isn't waiting yet loses nothing by missing this: it looks in the lines
  // before it sleeps.
  state_->cv.notify_one();
  return {};
}

size_t ThreadPool::started() const {
  std::lock_guard lk(state_->mu);
  return state_->started;
}

size_t ThreadPool::queued() const {
  std::lock_guard lk(state_->mu);
  return state_->lines.waiting();
}

size_t ThreadPool::running_of(const std::string& key) const {
  std::lock_guard lk(state_->mu);
  return state_->lines.running_of(key);
}

bool ThreadPool::on_worker() const { return t_pool == state_.get(); }

void ThreadPool::request_stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lk(state_->mu);
    state_->stopping = true;
    dropped = state_->lines.drop_waiting();
  }
  state_->cv.notify_all();
  workers_.request_stop();
  dropped.clear();  // destroys the queued jobs outside the lock
}

// A late worker is reported with its job, as in "blocking-2 (copy)". The lock is needed because
// such a worker may still be finishing and erasing its entry; its name then stays bare.
std::vector<std::string> ThreadPool::shutdown(std::chrono::milliseconds limit) {
  request_stop();
  auto late = workers_.stop_and_join(limit);
  std::lock_guard lk(state_->mu);
  for (auto& name : late)
    if (auto it = state_->running.find(name); it != state_->running.end() && !it->second.empty())
      name += " (" + it->second + ")";
  return late;
}

// Takes the State rather than the pool, so a worker that outlasts the shutdown limit still has
// valid memory to work on.
void ThreadPool::work(const std::shared_ptr<State>& state, const std::string& worker) {
  const std::stop_token stop = current_stop_token();
  t_pool = state.get();
  for (;;) {
    // Declared before the lock, so a job given up on the way out is destroyed after mu is
    // released.
    std::optional<std::pair<std::string, Job>> picked;
    {
      std::unique_lock lk(state->mu);
      ++state->idle;
      // The predicate itself takes the job, under the lock. A stop request also ends the wait, but
      // the predicate is evaluated once more and may still pick one.
      state->cv.wait(lk, stop, [&] {
        if (state->stopping) return true;
        picked = state->lines.next();
        return picked.has_value();
      });
      --state->idle;
      if (state->stopping || stop.stop_requested()) {
        // The picked job already holds a place of its share; it goes back although the job won't
        // run.
        if (picked) state->lines.end(picked->first);
        return;
      }
      state->running[worker] = picked->second.what;
    }
    Job& job = picked->second;
    // Gives the place back however the job ends, by return or by exception. Its key refers into
    // `picked`, which outlives it.
    struct Done {
      State& s;
      const std::string& worker;
      const std::string& key;
      ~Done() {
        bool more = false;
        {
          std::lock_guard lk(s.mu);
          s.running.erase(worker);
          s.lines.end(key);
          more = s.lines.startable() > 1;
        }
        // This worker takes the next one; another may take a second.
        if (more) s.cv.notify_one();
      }
    } done{*state, worker, picked->first};
    ShareScope scope(job.share);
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
      tasks_("task", ShareBounds{.pot = "the task pool",
                                 .places = sizes.task_threads,
                                 .page_places = sizes.task_page_threads,
                                 .own_places = sizes.task_own_threads,
                                 .waiting = sizes.task_queue,
                                 .page_waiting = sizes.task_page_queue,
                                 .own_waiting = sizes.task_own_queue}),
      blocking_("blocking", ShareBounds{.pot = "the blocking pool",
                                        .places = sizes.blocking_threads,
                                        .page_places = sizes.blocking_page_threads,
                                        .own_places = sizes.blocking_own_threads,
                                        .waiting = sizes.blocking_queue,
                                        .page_waiting = sizes.blocking_page_queue,
                                        .own_waiting = sizes.blocking_own_queue}) {}

Runtime::~Runtime() { shutdown(); }

Status Runtime::spawn(std::function<void()> task, std::string what) {
  return tasks_.submit(std::move(task), std::move(what));
}
Status Runtime::spawn_blocking(std::function<void()> job, std::string what) {
  return blocking_.submit(std::move(job), std::move(what));
}
Status Runtime::spawn(std::function<void()> task, std::string what, Share share) {
  return tasks_.submit(std::move(task), std::move(what), std::move(share));
}
Status Runtime::spawn_blocking(std::function<void()> job, std::string what, Share share) {
  return blocking_.submit(std::move(job), std::move(what), std::move(share));
}

void Runtime::request_stop() {
  // Blocking jobs first, so tasks waiting on them are released.
  blocking_.request_stop();
  tasks_.request_stop();
}

// Both pools are told to stop before either is waited for, so the tasks wind down during the first
// wait. Each wait has the whole limit: 2 s can add up to about 4 s.
std::vector<std::string> Runtime::shutdown(std::chrono::milliseconds limit) {
  request_stop();
  auto late = blocking_.shutdown(limit);
  auto more = tasks_.shutdown(limit);
  late.insert(late.end(), more.begin(), more.end());
  return late;
}

}  // namespace fw
