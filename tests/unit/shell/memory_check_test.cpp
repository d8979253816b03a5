// A start under memory limits too small for WebKit's JavaScript engine: the
// limits are read through a reader the test feeds, and a refused start says
// on standard error and in the event log which limit, what it needs and what
// to raise.
#include "shell/memory_check.h"

#include "core_fixture.h"

#include <sys/resource.h>

namespace shell_core_test {
namespace {

// The uint64_t base keeps shifts and products in 64 bits: 64 * kGiB is 2^36, which a 32-bit
// integer could not hold.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// One row of the table: the limits fed in and the ones the refusal must name. short_of has to
// follow the order of the record's list, because the two are compared index by index; an empty
// list means the start is allowed.
struct Limits {
  const char* name;
  std::optional<std::uint64_t> as, data;  // none: unlimited
  std::vector<std::string> short_of;      // the limits named, in order
};

// The row is captured by value, so the returned reader stays valid whatever becomes of the
// argument. Any resource other than these two reads as unlimited.
fw::LimitReader reader(const Limits& l) {
  return [l](int resource) -> std::optional<std::uint64_t> {
    if (resource == RLIMIT_AS) return l.as;
    if (resource == RLIMIT_DATA) return l.data;
    return std::nullopt;
  };
}

class MemoryCheckTest : public CoreTest {};

TEST_F(MemoryCheckTest, LimitsBelowWhatWebKitNeedsRefuseTheStartAndSayWhy) {
  // The bound is inclusive: a limit equal to the need passes, and one byte less is refused. The
  // two limits are judged apart, so a short one refuses the start even when the other is
  // unlimited.
  const Limits cases[] = {
      {"unlimited", std::nullopt, std::nullopt, {}},
      {"address space 1 GiB", 1 * kGiB, std::nullopt, {"RLIMIT_AS"}},
      {"address space 2 GiB", 2 * kGiB, std::nullopt, {"RLIMIT_AS"}},
      {"address space 4 GiB", 4 * kGiB, std::nullopt, {"RLIMIT_AS"}},
      {"data 256 MiB", std::nullopt, 256 * kMiB, {"RLIMIT_DATA"}},
      {"data 1 GiB", std::nullopt, 1 * kGiB, {"RLIMIT_DATA"}},
      {"both short", 2 * kGiB, 1 * kGiB, {"RLIMIT_AS", "RLIMIT_DATA"}},
      {"one byte short", fw::kWebKitAddressSpace - 1, std::nullopt, {"RLIMIT_AS"}},
      {"exactly enough", fw::kWebKitAddressSpace, fw::kWebKitData, {}},
      {"plenty", 64 * kGiB, 64 * kGiB, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is not cleared between rows, so each row is judged by how many records it adds.
    const auto before = records("memory-too-low").size();
    testing::internal::CaptureStderr();
    const bool allowed = shell::memory_allows_start(reader(c));
    const std::string said = testing::internal::GetCapturedStderr();
    const auto logged = records("memory-too-low");
    // An allowed start must be silent, with nothing on standard error and no new record.
    if (c.short_of.empty()) {
      EXPECT_TRUE(allowed);
      EXPECT_EQ(said, "");
      EXPECT_EQ(logged.size(), before);
      continue;
    }
    EXPECT_FALSE(allowed);
    // One refusal writes one record even with both limits short; the limits are then two entries
    // inside it.
    ASSERT_EQ(logged.size(), before + 1);
    const fw::Json& data = logged.back()["data"];
    EXPECT_EQ(data["status"], shell::kTooLittleMemoryStatus);
    ASSERT_EQ(data["limits"].size(), c.short_of.size()) << data;
    for (std::size_t i = 0; i < c.short_of.size(); ++i) {
      const fw::Json& l = data["limits"][i];
      // Dereferencing the optional is sound because a row names in short_of only limits to which
      // it gave a value.
      const bool as = c.short_of[i] == "RLIMIT_AS";
      EXPECT_EQ(l["limit"], c.short_of[i]);
      EXPECT_EQ(l["have"], as ? *c.as : *c.data);
      EXPECT_EQ(l["need"], as ? fw::kWebKitAddressSpace : fw::kWebKitData);
      EXPECT_EQ(l["raise"], as ? "ulimit -v" : "ulimit -d");
      // The sentence names the limit, its value, the need and the setting.
      EXPECT_NE(said.find(c.short_of[i] + ") is " + fw::size_text(as ? *c.as : *c.data) +
                          " where WebKit needs 8 GiB"),
                std::string::npos)
          << said;
      EXPECT_NE(said.find(as ? "`ulimit -v`" : "`ulimit -d`"), std::string::npos) << said;
    }
    EXPECT_TRUE(said.starts_with("zav-desktop: too little memory to start: ")) << said;
    EXPECT_TRUE(said.ends_with("and start again\n")) << said;
  }
}

// The size is given in the largest unit that divides it evenly: 5 GiB + 512 MiB is no whole number
// of GiB, so it reads 5 * 1024 + 512 = 5632 MiB.
TEST(MemorySizeText, WholeUnitsWithoutADecimalMark) {
  EXPECT_EQ(fw::size_text(4 * kGiB), "4 GiB");
  EXPECT_EQ(fw::size_text(256 * kMiB), "256 MiB");
  EXPECT_EQ(fw::size_text(5 * kGiB + 512 * kMiB), "5632 MiB");
  EXPECT_EQ(fw::size_text(std::uint64_t{300} * 1024), "300 KiB");
  EXPECT_EQ(fw::size_text(12), "12 bytes");
}

}  // namespace
}  // namespace shell_core_test
