/*
 * Binds a loopback port picked by the kernel and accepts on a background thread, which keeps each
 * accepted descriptor open in a list under a mutex, so a client sees neither data nor a close. The
 * port stays 0 when the setup fails. The destructor ends the thread before it closes the
 * descriptors.
 */
#pragma once
// A server on loopback that takes every connection and never answers: each
// call to it waits until the caller's own time limit.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace test_support {

class MuteServer {
 public:
  MuteServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd_, 128) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    acceptor_ = std::jthread([this](const std::stop_token& stop) {
      while (!stop.stop_requested()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::lock_guard lk(mu_);
        held_.push_back(c);
      }
    });
  }
  ~MuteServer() {
    // Assigning an empty jthread requests a stop and joins, which takes about one 20 ms poll;
    // after that nothing else touches held_ or fd_, so no lock is needed.
    acceptor_ = {};
    for (int c : held_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  size_t connections() const {
    std::lock_guard lk(mu_);
    return held_.size();
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::vector<int> held_;
  std::jthread acceptor_;
};

}  // namespace test_support
