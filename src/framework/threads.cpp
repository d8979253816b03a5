/*
 * Runs named threads in groups that own them and turns a refused thread start into an error value.
 * A started body runs with its stop token in a thread-local, then marks its entry done under the
 * shared mutex and wakes stop_and_join. Ended threads stay listed until the next start or stop
 * joins and erases them. Stopping is cooperative and final, as the stopping flag is never cleared.
 */
#include "framework/threads.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

namespace fw {
namespace {

thread_local std::stop_token t_stop;

// A count rather than a flag, so refusals can overlap: with two alive it is 2, and starts work
// again only at 0.
std::atomic<int> g_refused_starts{0};

// Throws what std::thread throws when the system has no room for a thread.
void refuse_if_asked() {
  if (g_refused_starts.load(std::memory_order_relaxed) > 0)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "thread starts are refused");
}

}  // namespace

RefuseThreadStarts::RefuseThreadStarts() { g_refused_starts.fetch_add(1); }
RefuseThreadStarts::~RefuseThreadStarts() { g_refused_starts.fetch_sub(1); }

Result<std::jthread> start_jthread(std::function<void(std::stop_token)> body) {
  try {
    refuse_if_asked();
    // The token reaches the body only as its argument; t_stop stays unset, so stop_requested()
    // answers false there unless the body calls with_stop_token.
    return std::jthread(std::move(body));
  } catch (const std::system_error& ex) {
    return err(std::string("failed to spawn thread: ") + ex.what());
  }
}

std::stop_token current_stop_token() { return t_stop; }
bool stop_requested() { return t_stop.stop_requested(); }

void with_stop_token(std::stop_token token, const std::function<void()>& body) {
  struct Restore {
    std::stop_token previous;
    ~Restore() { t_stop = std::move(previous); }
  } restore{std::exchange(t_stop, std::move(token))};
  // Restore's destructor puts the old token back even when the body throws.
  body();
}

ThreadGroup::ThreadGroup(std::string owner)
    : owner_(std::move(owner)), s_(std::make_shared<State>()) {}

ThreadGroup::~ThreadGroup() {
  auto late = stop_and_join(kJoinLimit);
  std::lock_guard lk(s_->mu);
  for (auto& e : s_->threads) {
    if (e.done || !e.thread.joinable()) continue;
    if (e.thread.get_id() == std::this_thread::get_id()) {
      // The thread is ending its own owner on its way out; it holds the
      // shared state and returns right after.
      e.thread.detach();
      continue;
    }
    // A thread that ignores its stop would run on into freed state: end the
    // process rather than destroy anything under it.
    std::fprintf(stderr, "zav-desktop: thread %s of %s did not end in time\n", e.name.c_str(),
                 owner_.c_str());
    // _exit skips the flushing of stdio buffers, so it is done here.
    std::fflush(nullptr);
    ::_exit(kForcedExitStatus);
  }
}

void ThreadGroup::reap_locked(State& s) {
  for (auto it = s.threads.begin(); it != s.threads.end();) {
    if (it->done && it->thread.get_id() != std::this_thread::get_id()) {
      it->thread.join();
      it = s.threads.erase(it);
    } else {
      ++it;
    }
  }
}

Status ThreadGroup::start(std::string name, std::function<void()> body) {
  std::lock_guard lk(s_->mu);
  if (s_->stopping) return err("failed to spawn thread: " + owner_ + " is stopping");
  reap_locked(*s_);
  // A list keeps its elements in place, so the pointer the thread holds survives other entries
  // coming and going.
  auto& entry = s_->threads.emplace_back();
  entry.name = std::move(name);
  try {
    refuse_if_asked();
    entry.thread = std::jthread(
        [state = s_, e = &entry, body = std::move(body)](std::stop_token stop) mutable {
          try {
            with_stop_token(std::move(stop), body);
          } catch (const std::exception& ex) {
            std::fprintf(stderr, "zav-desktop: thread %s failed: %s\n", e->name.c_str(), ex.what());
          } catch (...) {
            std::fprintf(stderr, "zav-desktop: thread %s failed with an unknown exception\n",
                         e->name.c_str());
          }
          // What the body held goes while the thread still counts as running.
          body = nullptr;
          std::lock_guard done_lk(state->mu);
          e->done = true;
          state->done_cv.notify_all();
        });
  } catch (const std::system_error& ex) {
    // The lock has been held since emplace_back, so the last entry is still this one.
    s_->threads.pop_back();
    return err(std::string("failed to spawn thread: ") + ex.what());
  }
  return {};
}

void ThreadGroup::request_stop() {
  std::lock_guard lk(s_->mu);
  s_->stopping = true;
  // Stop callbacks run right here with mu held, so they must not call back into this group.
  for (auto& e : s_->threads) e.thread.request_stop();
}

std::vector<std::string> ThreadGroup::stop_and_join(std::chrono::milliseconds limit) {
  request_stop();
  const auto self = std::this_thread::get_id();
  std::unique_lock lk(s_->mu);
  // Waiting releases mu, which ending threads need to mark themselves done. The limit covers the
  // whole group, not each thread, and the caller's own thread is left out because it cannot
  // outwait itself.
  s_->done_cv.wait_for(lk, limit, [&] {
    for (auto& e : s_->threads)
      if (!e.done && e.thread.get_id() != self) return false;
    return true;
  });
  reap_locked(*s_);
  std::vector<std::string> late;
  for (auto& e : s_->threads)
    if (!e.done && e.thread.get_id() != self) late.push_back(e.name);
  return late;
}

size_t ThreadGroup::running() const {
  std::lock_guard lk(s_->mu);
  size_t n = 0;
  for (auto& e : s_->threads) n += e.done ? 0 : 1;
  return n;
}

}  // namespace fw
