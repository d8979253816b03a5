#include "framework/process.h"

#include "framework/threads.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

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

constexpr int kStopPollMs = 50;

// One pipe the child reads.
struct Input {
  int child_fd = 0;
  Fd r, w;
  const std::string* data = nullptr;
  size_t off = 0;
};

}  // namespace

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
  Fd out_r, out_w, err_r, err_w;
  const bool want_stdout = opts.capture_stdout || static_cast<bool>(opts.on_stdout);
  if (want_stdout && !make_pipe(out_r, out_w)) return err("pipe failed");
  if (opts.capture_stderr && !make_pipe(err_r, err_w)) return err("pipe failed");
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
    if (!make_pipe(in.r, in.w)) return err("pipe failed");

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!opts.stdin_data) posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  int first_unused = 3;
  for (auto& in : inputs) {
    posix_spawn_file_actions_adddup2(&fa, in.r.fd, in.child_fd);
    first_unused = std::max(first_unused, in.child_fd + 1);
  }
  if (want_stdout)
    posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (opts.capture_stderr)
    posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Last, after the copies it would otherwise close first: whatever a
  // library left open without close-on-exec stays with us.
  posix_spawn_file_actions_addclosefrom_np(&fa, first_unused);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so a time-out can end the tool and its children.
  // The child gets SIGPIPE back at its default: ignoring it is our choice.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, cargv[0], &fa, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return err("cannot run " + argv[0] + ": " + std::strerror(rc));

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
  const auto deadline = std::chrono::steady_clock::now() + opts.timeout;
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
