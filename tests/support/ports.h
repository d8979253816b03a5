#pragma once
// A loopback port for the tests of an unreachable server.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace test_support {

// A port on 127.0.0.1 that was bound and never listened on: connections to
// it are refused. A port that could not be had ends the test process: port
// 0 would name no server at all, and a test of a refused connection would
// pass or fail for the wrong reason.
inline std::uint16_t dead_loopback_port() {
  auto fail = [](const char* step) {
    std::fprintf(stderr, "dead_loopback_port: %s failed: %s\n", step, std::strerror(errno));
    std::abort();
  };
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) fail("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_port == 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    fail("bind");
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace test_support
