#pragma once
// Owned threads. Every thread has an owner that can stop it and joins it.
//
//   Start one:  app.start_thread("my-watcher", [weak] { ... });
//               (or base::spawn_or_die(app, "my-watcher", body) where a thread
//               that cannot start must end the process). The App stops and
//               joins its threads when its loop ends, before anything static
//               they touch is destroyed.
//   Sleep:      if (!clock.sleep_for(d)) return;  // false: asked to stop
//   Check:      if (fw::stop_requested()) return;
// A thread of your own class: hold a fw::ThreadGroup member; its destructor
// stops and joins. Never std::thread(...).detach().

#include "framework/result.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace fw {

// The stop token of the owned thread running this code; a token that never
// stops on any other thread (the main thread, a test's own thread).
std::stop_token current_stop_token();
bool stop_requested();

// Runs `body` with `token` as the calling thread's stop token, then puts the
// previous one back. For threads the framework does not start itself.
void with_stop_token(std::stop_token token, const std::function<void()>& body);

// Starts a thread of the shell's own running `body` with the thread's stop
// token; an error ("failed to spawn thread: …") where the system refuses a
// thread (too many already, too little memory for its stack), never an
// exception out of here.
Result<std::jthread> start_jthread(std::function<void(std::stop_token)> body);

// For tests: while one lives, every thread start of start_jthread and
// ThreadGroup::start is refused as the system refuses one it has no room
// for (EAGAIN).
class RefuseThreadStarts {
 public:
  RefuseThreadStarts();
  ~RefuseThreadStarts();
  RefuseThreadStarts(const RefuseThreadStarts&) = delete;
  RefuseThreadStarts& operator=(const RefuseThreadStarts&) = delete;
};

// A set of threads with one owner. Thread-safe.
class ThreadGroup {
 public:
  explicit ThreadGroup(std::string owner);
  // Stops and joins, waiting at most kJoinLimit.
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  static constexpr std::chrono::milliseconds kJoinLimit{3000};
  // The exit status of a process ended by force because a thread did not
  // end within its join limit: never 0, so the end is seen as a failure.
  static constexpr int kForcedExitStatus = 70;

  // Starts `body` on a new thread of this group. An error ("failed to spawn
  // thread: …") when the system refuses one or the group is stopping.
  Status start(std::string name, std::function<void()> body);
  // Asks every thread to stop; sleeps on a Clock and main-thread waits wake.
  // Later starts are refused.
  void request_stop();
  // request_stop, then joins every thread that ends within `limit`. Answers
  // the names of those that did not (still running, still owned).
  std::vector<std::string> stop_and_join(std::chrono::milliseconds limit);
  // Threads started and not yet ended.
  size_t running() const;
  const std::string& owner() const { return owner_; }

 private:
  struct Entry {
    std::string name;
    std::jthread thread;
    bool done = false;
  };
  // Shared with the threads, so that a thread whose own ending destroys the
  // group (it dropped the last handle of the group's owner) still finds it.
  struct State {
    std::mutex mu;
    std::condition_variable done_cv;
    std::list<Entry> threads;
    bool stopping = false;
  };
  // Joins the threads that have ended; they never take the lock again after
  // marking themselves done.
  static void reap_locked(State& s);

  std::string owner_;
  std::shared_ptr<State> s_;
};

}  // namespace fw
