// The descriptor allowance: the start takes the whole of it, and an act that
// a library would die of without descriptors is refused while few are free.
#include "framework/descriptors.h"

#include "support/descriptors.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>

namespace fw {
namespace {

TEST(Descriptors, TheStartRaisesTheSoftLimitToTheHardOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto raised = [] {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    rlimit low{64, lim.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &low);
    const std::size_t now = raise_descriptor_limit();
    ::getrlimit(RLIMIT_NOFILE, &lim);
    return lim.rlim_cur == lim.rlim_max && now == lim.rlim_cur;
  };
  EXPECT_EXIT(std::_Exit(raised() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(Descriptors, AnActIsRefusedWhileTooFewAreFreeAndAdmittedOnceTheyAreBack) {
  ASSERT_TRUE(descriptors_for("start a page", kPageDescriptors)) << "the test needs room";
  {
    test_support::NoFreeDescriptors none;
    EXPECT_EQ(free_descriptors(), 0u);
    auto refused = descriptors_for("start a page", kPageDescriptors);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "too few file descriptors are free to start a page (0 free, 64 needed)");
  }
  EXPECT_GE(free_descriptors(), kPageDescriptors);
  EXPECT_TRUE(descriptors_for("start a page", kPageDescriptors));
}

}  // namespace
}  // namespace fw
