// A start under memory limits too small for WebKit's JavaScript engine,
// set on the real binary with prlimit: the shell ends at once with its own
// status and says why on standard error and in the event log, where it once
// died of SIGABRT without a word. At the limit it needs, it starts.
#include "shell_fixture.h"

#include <cstdint>

namespace e2e {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
// What the shell asks of both limits; a start at exactly this must load.
constexpr std::uint64_t kNeeded = 8 * kGiB;
constexpr int kTooLittleMemory = 102;
// util-linux, part of every Debian system.
constexpr const char* kPrlimit = "/usr/bin/prlimit";

// An ASan build maps its shadow memory (terabytes of address space) before
// main, so under any address-space limit it ends before the shell can look.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct Low {
  const char* name;
  const char* option;  // prlimit's
  std::uint64_t bytes;
  const char* limit;  // as the shell names it
  const char* raise;
};

TEST_F(ShellTest, TooLowAMemoryLimitEndsTheStartWithItsReason) {
  if (kSanitized) GTEST_SKIP() << "ASan maps its shadow memory before main";
  const Low cases[] = {
      {"as-1g", "--as", 1 * kGiB, "RLIMIT_AS", "ulimit -v"},
      {"as-2g", "--as", 2 * kGiB, "RLIMIT_AS", "ulimit -v"},
      {"as-4g", "--as", 4 * kGiB, "RLIMIT_AS", "ulimit -v"},
      {"data-256m", "--data", 256 * kMiB, "RLIMIT_DATA", "ulimit -d"},
      {"data-1g", "--data", 1 * kGiB, "RLIMIT_DATA", "ulimit -d"},
  };
  std::size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Child* shell = launch_command(
        {kPrlimit, std::string(c.option) + "=" + std::to_string(c.bytes), ZAV_DESKTOP_BIN}, c.name);
    ASSERT_NE(shell, nullptr);
    ASSERT_TRUE(shell->wait_exit(20s)) << "still running under " << c.option;
    EXPECT_EQ(shell->exit_code(), kTooLittleMemory) << shell->describe();
    const std::string said = read_file(dir() / (std::string(c.name) + ".stderr"));
    EXPECT_NE(said.find("too little memory to start"), std::string::npos) << said;
    EXPECT_NE(said.find(std::string(c.limit) + ")"), std::string::npos) << said;
    EXPECT_NE(said.find(std::string("`") + c.raise + "`"), std::string::npos) << said;
    const auto logged = records("memory-too-low");
    ASSERT_EQ(logged.size(), before + 1);
    before = logged.size();
    const fw::Json& first = logged.back()["limits"][0];
    EXPECT_EQ(text(first, "limit"), c.limit) << logged.back();
    EXPECT_EQ(first.value("have", std::uint64_t{0}), c.bytes) << logged.back();
    EXPECT_EQ(first.value("need", std::uint64_t{0}), kNeeded) << logged.back();
    EXPECT_FALSE(has_window(kWindowTitle));
  }
  EXPECT_FALSE(report("done")) << "a refused start loaded no page";
}

TEST_F(ShellTest, AtTheLimitItNeedsTheShellStartsAndLoadsTheCockpit) {
  if (kSanitized) GTEST_SKIP() << "ASan maps its shadow memory before main";
  Child* shell = launch_command({kPrlimit, "--as=" + std::to_string(kNeeded),
                                 "--data=" + std::to_string(kNeeded), ZAV_DESKTOP_BIN},
                                "shell");
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(wait_for([&] { return report("done").has_value(); }, kPageTimeout))
      << "the cockpit page never finished under the limits the shell asks for";
  EXPECT_TRUE(records("memory-too-low").empty());
  EXPECT_TRUE(shell->running());
}

}  // namespace
}  // namespace e2e
