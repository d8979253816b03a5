// The loopback port the tests of an unreachable server connect to.

#include "support/ports.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

TEST(DeadLoopbackPort, RefusesEveryConnection) {
  const std::uint16_t port = test_support::dead_loopback_port();
  ASSERT_NE(port, 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const int got = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // Saved before close(), which may overwrite errno.
  const int e = errno;
  ::close(fd);
  EXPECT_EQ(got, -1);
  EXPECT_EQ(e, ECONNREFUSED);
}

// With no descriptor left, no socket can be made.
[[noreturn]] void ask_with_no_descriptors_left() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_NOFILE, &none);
  const std::uint16_t port = test_support::dead_loopback_port();
  // Reached only if the helper returns; either code ends the child without the expected message,
  // so the death test fails.
  std::_Exit(port == 0 ? 3 : 4);
}

TEST(DeadLoopbackPortDeathTest, APortThatCannotBeHadEndsTheTestRatherThanNamingPortZero) {
  EXPECT_DEATH(ask_with_no_descriptors_left(), "dead_loopback_port: socket failed");
}

}  // namespace
