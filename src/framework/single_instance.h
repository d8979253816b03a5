#pragma once
// One shell per user. The first process holds a lock in a folder private to
// the user and listens on a Unix socket there; a later process hands its
// arguments and working folder over that socket and exits.

#include "framework/result.h"
#include "framework/threads.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw {

class SingleInstance {
 public:
  using OnSecond = std::function<void(std::vector<std::string> args, std::string cwd)>;

  enum class Role { Primary, Secondary, Unanswered };

  // Takes the guard for `identifier`. Primary: this process runs the shell
  // (call listen()). Secondary: another process runs it and has been handed
  // `args` and `cwd`. Unanswered: another process holds the guard but did
  // not take the hand-over within its retries (this process must start
  // nothing). A primary whose socket cannot be made still holds the lock
  // (listen() says why later launches cannot reach it). An error means the
  // private folder can't be made safe or its lock file opened.
  static Result<std::unique_ptr<SingleInstance>> acquire(const std::string& identifier,
                                                         const std::vector<std::string>& args,
                                                         const std::string& cwd, Role* role,
                                                         const std::string& folder = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Accepts later launches on an owned thread; `on_second` runs on that
  // thread (post to the main thread from it). The destructor asks it to
  // stop (its sleeps and waits wake) and joins it within the join limit.
  Status listen(OnSecond on_second);

  // Lets go of the guard this process holds as the running instance (none:
  // nothing happens): the lock is released and the socket removed, so a
  // program started next, or this one re-executed, runs as the primary.
  // Later launches are no longer handed to this process.
  static void release_held();

  // The per-user folder: $XDG_RUNTIME_DIR/zav-desktop when that is a private
  // folder, else <tmp>/zav-desktop-<uid>; created 0700, owner checked, never
  // through a symbolic link.
  static Result<std::string> private_folder();

 private:
  SingleInstance() = default;
  void serve();

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  // Why the primary has no socket ("" when it has one): it holds the lock
  // all the same.
  std::string no_socket_;
  int stop_pipe_[2] = {-1, -1};
  std::string socket_path_;
  OnSecond on_second_;
  bool listening_ = false;
  // Last: it stops and joins the listener before anything it reads goes.
  ThreadGroup threads_{"the single-instance guard"};
};

// Makes `path` a folder owned by us with mode 0700 (creating it when missing);
// refuses a symbolic link or a folder of another owner.
Status ensure_private_folder(const std::string& path);

}  // namespace fw
