#include "framework/single_instance.h"

#include "framework/env.h"
#include "framework/json.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace fw {
namespace {

// The guard this process holds as the primary, for release_held.
std::atomic<SingleInstance*>& held_instance() {
  static std::atomic<SingleInstance*> held{nullptr};
  return held;
}

constexpr size_t kMaxMessage = size_t{64} * 1024;
// The primary may be between taking the lock and listening: about 2 s.
constexpr int kHandOverTries = 40;
constexpr auto kHandOverPause = std::chrono::milliseconds(50);

std::string errno_text() { return std::strerror(errno); }

// A socket's address in `dir`. A name too long for sun_path is reached
// through the folder's descriptor (/proc/self/fd/N/name), which names the
// same socket from any path length; `dir_fd` must stay open while the
// address is used.
struct SocketAddress {
  sockaddr_un addr{};
  int dir_fd = -1;
  SocketAddress() = default;
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;
  ~SocketAddress() {
    if (dir_fd >= 0) ::close(dir_fd);
  }
};

bool set_path(sockaddr_un* addr, const std::string& path) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

Status fill_addr(const std::string& dir, const std::string& name, SocketAddress* out) {
  if (set_path(&out->addr, dir + "/" + name)) return {};
  out->dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (out->dir_fd < 0) return err("cannot open " + dir + ": " + errno_text());
  if (!set_path(&out->addr, "/proc/self/fd/" + std::to_string(out->dir_fd) + "/" + name))
    return err("socket name too long: " + name);
  return {};
}

// Sends one message to the running instance; false when nobody answers.
bool hand_over(const std::string& dir, const std::string& name, const std::string& message) {
  SocketAddress at;
  if (!fill_addr(dir, name, &at)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&at.addr), sizeof(at.addr)) == 0;
  if (ok) {
    size_t off = 0;
    while (off < message.size()) {
      ssize_t n = ::send(fd, message.data() + off, message.size() - off, MSG_NOSIGNAL);
      if (n <= 0) {
        ok = false;
        break;
      }
      off += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Wait (briefly) for the primary to acknowledge, so the message is not lost
    // if we exit before it has read it.
    pollfd p{fd, POLLIN, 0};
    if (ok && ::poll(&p, 1, 2000) > 0) {
      char ack;
      (void)::recv(fd, &ack, 1, 0);
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

Status ensure_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return err("cannot create " + path + ": " + errno_text());
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return err("cannot inspect " + path + ": " + errno_text());
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return err(path + " is not a folder");
  if (st.st_uid != ::geteuid()) return err(path + " belongs to another user");
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
    return err("cannot make " + path + " private: " + errno_text());
  return {};
}

Result<std::string> SingleInstance::private_folder() {
  if (auto rt = env_get("XDG_RUNTIME_DIR"); rt && !rt->empty() && (*rt)[0] == '/') {
    struct stat st;
    if (::lstat(rt->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) == 0) {
      std::string dir = *rt + "/zav-desktop";
      if (ensure_private_folder(dir)) return dir;
    }
  }
  std::string tmp = "/tmp";
  if (auto t = env_get("TMPDIR"); t && !t->empty()) tmp = *t;
  std::string dir = tmp + "/zav-desktop-" + std::to_string(::geteuid());
  auto st = ensure_private_folder(dir);
  if (!st) return err(st.error());
  return dir;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    const std::string& identifier, const std::vector<std::string>& args, const std::string& cwd,
    Role* role, const std::string& folder) {
  std::string dir = folder;
  if (dir.empty()) {
    auto d = private_folder();
    if (!d) return err(d.error());
    dir = *d;
  } else if (auto st = ensure_private_folder(dir); !st) {
    return err(st.error());
  }

  std::unique_ptr<SingleInstance> self(new SingleInstance());
  const std::string socket_name = identifier + ".sock";
  self->socket_path_ = dir + "/" + socket_name;
  const std::string lock_path = dir + "/" + identifier + ".lock";
  self->lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (self->lock_fd_ < 0) return err("cannot open " + lock_path + ": " + errno_text());

  if (::flock(self->lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    // Primary from here on, whatever becomes of the socket: the lock alone
    // keeps a second shell from running over the same data. Without the
    // socket a later launch finds nobody to take it and ends.
    *role = Role::Primary;
    held_instance().store(self.get(), std::memory_order_release);
    // A stale socket from a crashed run is ours to replace.
    ::unlink(self->socket_path_.c_str());
    SocketAddress at;
    if (auto filled = fill_addr(dir, socket_name, &at); !filled) {
      self->no_socket_ = filled.error();
      return self;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      self->no_socket_ = "cannot create socket: " + errno_text();
      return self;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&at.addr), sizeof(at.addr)) != 0 ||
        ::listen(fd, 8) != 0) {
      self->no_socket_ = "cannot listen on " + self->socket_path_ + ": " + errno_text();
      ::close(fd);
      return self;
    }
    self->listen_fd_ = fd;
    ::chmod(self->socket_path_.c_str(), 0600);
    return self;
  }

  // Secondary: hand over. The primary may be between taking the lock and
  // listening, so retry for a short while.
  Json msg{{"args", args}, {"cwd", cwd}};
  const std::string text = dump_json(msg);
  for (int i = 0; i < kHandOverTries; ++i) {
    if (hand_over(dir, socket_name, text)) {
      *role = Role::Secondary;
      return self;
    }
    std::this_thread::sleep_for(kHandOverPause);
  }
  *role = Role::Unanswered;
  return self;
}

Status SingleInstance::listen(OnSecond on_second) {
  if (!no_socket_.empty())
    return err("later launches cannot reach this one (" + no_socket_ + "); they end");
  if (listen_fd_ < 0) return err("not the running instance");
  if (listening_) return err("already listening");
  if (stop_pipe_[0] < 0 && ::pipe2(stop_pipe_, O_CLOEXEC) != 0)
    return err("cannot create pipe: " + errno_text());
  on_second_ = std::move(on_second);
  auto started = threads_.start("single-instance", [this] {
    // A stop wakes the poll through the pipe.
    std::stop_callback wake(current_stop_token(),
                            [fd = stop_pipe_[1]] { (void)::write(fd, "x", 1); });
    serve();
  });
  if (!started) return started;
  listening_ = true;
  return {};
}

void SingleInstance::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Only our own user may hand us a launch.
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      ::close(c);
      continue;
    }
    std::string buf;
    char chunk[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (buf.size() < kMaxMessage && !stop_requested()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) break;
      pollfd p[2] = {{c, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
      if (::poll(p, 2, static_cast<int>(left)) <= 0 || p[1].revents) break;
      ssize_t n = ::recv(c, chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
    }
    (void)::send(c, "k", 1, MSG_NOSIGNAL);
    ::close(c);
    std::vector<std::string> args;
    std::string cwd;
    if (auto j = parse_json(buf); j && j->is_object()) {
      if (auto a = j->find("args"); a != j->end() && a->is_array())
        for (auto& s : *a)
          if (s.is_string()) args.push_back(s.get<std::string>());
      if (auto w = j->find("cwd"); w != j->end() && w->is_string()) cwd = w->get<std::string>();
    }
    if (stop_requested()) return;
    // A launch whose message was garbled is still a launch.
    if (on_second_) {
      try {
        on_second_(std::move(args), std::move(cwd));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "zav-desktop: the second-launch handler failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr,
                     "zav-desktop: the second-launch handler failed with an unknown exception\n");
      }
    }
  }
}

void SingleInstance::release_held() {
  SingleInstance* held = held_instance().exchange(nullptr, std::memory_order_acq_rel);
  if (!held) return;
  // The listening thread and the descriptors stay until the destructor (or
  // an exec); only the claim goes.
  ::unlink(held->socket_path_.c_str());
  if (held->lock_fd_ >= 0) ::flock(held->lock_fd_, LOCK_UN);
}

SingleInstance::~SingleInstance() {
  SingleInstance* self = this;
  held_instance().compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  // Before the descriptors close under it.
  for (const auto& late : threads_.stop_and_join(ThreadGroup::kJoinLimit)) {
    std::fprintf(stderr, "zav-desktop: thread %s of %s did not end in time\n", late.c_str(),
                 threads_.owner().c_str());
    std::fflush(nullptr);
    ::_exit(ThreadGroup::kForcedExitStatus);
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  for (int fd : stop_pipe_)
    if (fd >= 0) ::close(fd);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace fw
