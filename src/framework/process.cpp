#include "framework/process.h"

#include "framework/shares.h"
#include "framework/threads.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>

extern char** environ;

namespace fw {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset(int v = -1) {
    if (fd >= 0) ::close(fd);
    fd = v;
  }
  int release() {
    int v = fd;
    fd = -1;
    return v;
  }
};

bool make_pipe(Fd& r, Fd& w) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  r.reset(p[0]);
  w.reset(p[1]);
  return true;
}

// "pipe failed: Too many open files": the caller's error says why.
std::string pipe_failed() { return std::string("pipe failed: ") + std::strerror(errno); }

// The kChildrenAtOnce places, one per running child, for the whole process:
// descriptors are the process's, whoever spends them. Each page has its
// share of them (framework/shares.h).
FairPlaces& child_places() {
  static FairPlaces places(child_place_bounds());
  return places;
}

constexpr int kStopPollMs = 50;

// One pipe the child reads.
struct Input {
  int child_fd = 0;
  Fd r, w;
  const std::string* data = nullptr;
  size_t off = 0;
};

// A descriptor the child gets under another number; from -1, /dev/null.
struct Move {
  int from = -1;
  int to = 0;
};

// The file exec would run for `name`, searched on PATH as execvp does, found
// before the fork so the child has nothing left to allocate.
Result<std::string> find_program(const std::string& name) {
  if (name.empty()) return err(std::strerror(ENOENT));
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/bin:/usr/bin";
  int denied = 0;
  for (std::size_t at = 0; at <= dirs.size();) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(at, end - at);
    std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(file.c_str(), X_OK) == 0) return file;
      denied = EACCES;
    }
    at = end + 1;
  }
  return err(std::strerror(denied ? denied : ENOENT));
}

// In the child: tells the parent why it could not become the program.
[[noreturn]] void fail_child(int report) {
  const int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

// In the child between fork and exec: system calls only, nothing that
// allocates or takes a lock another thread of the parent may have held.
[[noreturn]] void become_program(const std::string& file, char* const* argv,
                                 const std::vector<Move>& moves, int first_unused, pid_t parent,
                                 int report) {
  // The report goes on a number above every one the child is given, so no
  // move lands on it; it closes at the exec.
  report = ::fcntl(report, F_DUPFD_CLOEXEC, first_unused);
  if (report < 0) ::_exit(127);
  // Own process group, so a time-out can end the tool and its children.
  ::setpgid(0, 0);
  // The child ends with the thread that started it: run_process waits for
  // its child before it returns, so that thread outlives it unless the
  // shell itself dies, and then it must not be left running.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_child(report);
  if (::getppid() != parent) ::_exit(127);  // the shell died before the line above
  // Every signal the shell handles gets its default back before the mask
  // the fork blocked is lifted, so no handler of ours runs here; SIGPIPE too,
  // ignored by our choice. Signals ignored from outside stay ignored.
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler == SIG_IGN && sig != SIGPIPE) continue;
    if (old.sa_handler != SIG_DFL) {
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const Move& m : moves) {
    int from = m.from;
    if (from < 0) {
      from = ::open("/dev/null", m.to == 0 ? O_RDONLY : O_WRONLY);
      if (from < 0) fail_child(report);
    }
    if (from == m.to) {
      if (::fcntl(from, F_SETFD, 0) != 0) fail_child(report);
    } else if (::dup2(from, m.to) < 0) {
      fail_child(report);
    }
    if (m.from < 0 && from != m.to) ::close(from);
  }
  // Whatever a library left open without close-on-exec stays with us; the
  // report pipe closes at the exec itself.
  const auto keep = static_cast<unsigned>(report);
  if ((keep > static_cast<unsigned>(first_unused) &&
       ::close_range(static_cast<unsigned>(first_unused), keep - 1, 0) != 0) ||
      ::close_range(keep + 1, ~0U, 0) != 0)
    for (int fd = first_unused; fd < 65536; ++fd)
      if (fd != report) ::close(fd);
  ::execve(file.c_str(), argv, environ);
  fail_child(report);
}

// Forks and execs the child; answers its pid, or the reason exec failed.
Result<pid_t> spawn_child(const std::string& file, char* const* argv,
                          const std::vector<Move>& moves, int first_unused) {
  Fd report_r, report_w;
  if (!make_pipe(report_r, report_w)) return err(std::strerror(errno));
  // No signal handler of ours may run in the child before its exec.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) become_program(file, argv, moves, first_unused, parent, report_w.fd);
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) return err(std::strerror(fork_errno));
  report_w.reset();
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(report_r.fd, &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return err(std::strerror(child_errno));
  }
  return pid;
}

}  // namespace

const ShareBounds& child_place_bounds() {
  static const ShareBounds bounds{.pot = "the child processes",
                                  .places = kChildrenAtOnce,
                                  .page_places = kPageChildrenAtOnce,
                                  .own_places = kOwnChildren,
                                  .waiting = 1024,
                                  .page_waiting = 64,
                                  .own_waiting = 64};
  return bounds;
}

size_t children_running_of(const std::string& key) { return child_places().running_of(key); }

std::string children_busy_text() {
  return "too many child processes at once (" + std::to_string(kChildrenAtOnce) + " run already)";
}

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

void close_on_exec_from_3() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // A kernel before 5.11: one by one.
  std::error_code ec;
  std::vector<int> fds;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec))
    if (int fd = std::atoi(e.path().filename().c_str()); fd >= 3) fds.push_back(fd);
  for (int fd : fds)
    if (int flags = ::fcntl(fd, F_GETFD); flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

Result<ProcessResult> run_process(const std::vector<std::string>& argv,
                                  const ProcessOptions& opts) {
  if (argv.empty()) return err("no program given");
  // A thread asked to stop starts nothing it would kill at once.
  if (stop_requested()) {
    ProcessResult stopped;
    stopped.stopped = true;
    return stopped;
  }
  ignore_sigpipe();
  // The wait for a place counts against the run's own limit.
  const auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  const Share& share = current_share();
  HeldShare place(child_places(), share);
  switch (place.take(deadline)) {
    case FairPlaces::Taken::Yes:
      break;
    case FairPlaces::Taken::PageFull:
      return err(page_share_full_text(child_places().bounds(), share.own_room));
    case FairPlaces::Taken::Busy:
      if (!stop_requested()) return err(children_busy_text());
      [[fallthrough]];
    case FairPlaces::Taken::Stopped: {
      ProcessResult stopped;
      stopped.stopped = true;
      return stopped;
    }
  }
  Fd out_r, out_w, err_r, err_w;
  const bool want_stdout = opts.capture_stdout || static_cast<bool>(opts.on_stdout);
  if (want_stdout && !make_pipe(out_r, out_w)) return err(pipe_failed());
  if (opts.capture_stderr && !make_pipe(err_r, err_w)) return err(pipe_failed());
  std::vector<Input> inputs(opts.extra_inputs.size() + (opts.stdin_data ? 1 : 0));
  {
    size_t i = 0;
    if (opts.stdin_data) inputs[i++].data = &*opts.stdin_data;
    for (const auto& [fd, data] : opts.extra_inputs) {
      if (fd < 3) return err("an extra input must use descriptor 3 or above");
      inputs[i].child_fd = fd;
      inputs[i++].data = &data;
    }
  }
  for (auto& in : inputs)
    if (!make_pipe(in.r, in.w)) return err(pipe_failed());

  std::vector<Move> moves;
  int first_unused = 3;
  for (auto& in : inputs) {
    moves.push_back({in.r.fd, in.child_fd});
    first_unused = std::max(first_unused, in.child_fd + 1);
  }
  // -1: /dev/null in its place.
  if (!opts.stdin_data) moves.push_back({-1, 0});
  moves.push_back({want_stdout ? out_w.fd : -1, 1});
  moves.push_back({opts.capture_stderr ? err_w.fd : -1, 2});

  auto found = find_program(argv[0]);
  if (!found) return err("cannot run " + argv[0] + ": " + found.error());
  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  auto spawned = spawn_child(*found, cargv.data(), moves, first_unused);
  if (!spawned) return err("cannot run " + argv[0] + ": " + spawned.error());
  const pid_t pid = *spawned;

  out_w.reset();
  err_w.reset();
  for (auto& in : inputs) {
    in.r.reset();
    if (in.data->empty()) in.w.reset();
    if (in.w.fd >= 0) ::fcntl(in.w.fd, F_SETFL, O_NONBLOCK);
  }
  auto inputs_open = [&] {
    return std::any_of(inputs.begin(), inputs.end(), [](const Input& in) { return in.w.fd >= 0; });
  };

  ProcessResult res;
  auto ms_left = [&deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
        .count();
  };

  bool refused = false;  // the stdout callback asked to stop
  while (!refused && (out_r.fd >= 0 || err_r.fd >= 0 || inputs_open())) {
    auto left = ms_left();
    if (left <= 0) {
      res.timed_out = true;
      break;
    }
    if (stop_requested()) {
      res.stopped = true;
      break;
    }
    left = std::min<long long>(left, kStopPollMs);
    std::vector<pollfd> fds;
    int io = -1, ie = -1;
    std::vector<std::pair<size_t, size_t>> polled_inputs;  // (index in fds, index in inputs)
    if (out_r.fd >= 0) {
      io = static_cast<int>(fds.size());
      fds.push_back({out_r.fd, POLLIN, 0});
    }
    if (err_r.fd >= 0) {
      ie = static_cast<int>(fds.size());
      fds.push_back({err_r.fd, POLLIN, 0});
    }
    for (size_t i = 0; i < inputs.size(); ++i)
      if (inputs[i].w.fd >= 0) {
        polled_inputs.emplace_back(fds.size(), i);
        fds.push_back({inputs[i].w.fd, POLLOUT, 0});
      }
    int pr = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), static_cast<int>(left));
    if (pr < 0 && errno != EINTR) break;
    if (pr <= 0) continue;
    auto drain = [&](int idx, Fd& fd, std::string& into, bool* truncated) {
      if (idx < 0 || !(fds[static_cast<size_t>(idx)].revents & (POLLIN | POLLHUP | POLLERR)))
        return;
      char buf[65536];
      ssize_t got = ::read(fd.fd, buf, sizeof(buf));
      if (got <= 0) {
        fd.reset();
        return;
      }
      if (&into == &res.out && opts.on_stdout) {
        if (!opts.on_stdout(std::string_view(buf, static_cast<size_t>(got)))) refused = true;
        return;
      }
      const size_t n = static_cast<size_t>(got);
      if (into.size() + n > opts.max_output && truncated) *truncated = true;
      if (into.size() < opts.max_output)
        into.append(buf, std::min(n, opts.max_output - into.size()));
    };
    drain(io, out_r, res.out, &res.out_truncated);
    drain(ie, err_r, res.err, nullptr);
    for (auto [fi, ii] : polled_inputs) {
      if (!(fds[fi].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
      Input& in = inputs[ii];
      ssize_t w = ::write(in.w.fd, in.data->data() + in.off, in.data->size() - in.off);
      if (w < 0 && errno == EPIPE) {
        // The child stopped reading (it may have exited): its output and
        // exit status still answer.
        res.input_refused = true;
        in.w.reset();
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        if (res.input_error.empty()) res.input_error = std::strerror(errno);
        in.w.reset();
      } else if (w > 0 && (in.off += static_cast<size_t>(w)) >= in.data->size()) {
        in.w.reset();
      }
    }
  }

  if (res.timed_out || res.stopped || refused) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  // Wait for the exit, still bounded: a tool that closed its pipes but keeps
  // running is killed at the deadline. A child closes its pipes a moment
  // before it can be reaped; its pidfd wakes us at the exit itself, where
  // the kernel has one.
  Fd exited{static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) break;
    const bool stop = stop_requested();
    if ((stop || std::chrono::steady_clock::now() >= deadline) && !res.timed_out && !res.stopped) {
      (stop ? res.stopped : res.timed_out) = true;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    if (exited.fd >= 0) {
      pollfd p{exited.fd, POLLIN, 0};
      (void)::poll(&p, 1, static_cast<int>(std::clamp<long long>(ms_left(), 1, kStopPollMs)));
    } else {
      ::usleep(2000);
    }
  }
  if (WIFEXITED(status)) res.exit_code = WEXITSTATUS(status);
  return res;
}

}  // namespace fw
