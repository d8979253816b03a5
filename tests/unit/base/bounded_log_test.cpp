// A log kept to two files: the live one and the one it last became.
#include "base/bounded_log.h"

#include "evlog_fixture.h"
#include "framework/json.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using shell_test::read_lines;
using shell_test::slurp;

// One record: writer, number and some padding, as one JSON line.
std::string record(int writer, int n, std::size_t pad) {
  return fw::dump_json(fw::Json{{"n", n}, {"p", std::string(pad, 'x')}, {"w", writer}}) + "\n";
}

struct Seen {
  int writer;
  int n;
};

// Every line of `file`, each of which must be a whole record.
std::vector<Seen> records_in(const fs::path& file) {
  std::vector<Seen> out;
  for (const auto& line : read_lines(file)) {
    auto j = fw::parse_json(line);
    EXPECT_TRUE(j && j->is_object()) << "a torn line in " << file << ": " << line.substr(0, 80);
    if (j && j->is_object()) out.push_back({(*j)["w"].get<int>(), (*j)["n"].get<int>()});
  }
  return out;
}

std::uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  auto s = fs::file_size(p, ec);
  return ec ? 0 : s;
}

class BoundedLog : public ::testing::Test {
 protected:
  shell_test::TempDir tmp_;
  fs::path live_ = tmp_.path() / "geometry.log";
  fs::path old_ = tmp_.path() / "geometry.log.1";
};

TEST_F(BoundedLog, RecordsAcrossTheBoundKeepTheNewestWholeInTwoFiles) {
  constexpr std::uint64_t kLimit = 4096;
  constexpr int kRecords = 700;
  for (int n = 0; n < kRecords; ++n)
    ASSERT_TRUE(base::append_bounded(live_, record(0, n, 20 + (n * 37) % 180), kLimit));

  EXPECT_LE(size_of(live_), kLimit);
  EXPECT_LE(size_of(old_), kLimit);
  const auto moved = records_in(old_);
  const auto newest = records_in(live_);
  ASSERT_FALSE(moved.empty());
  ASSERT_FALSE(newest.empty());
  // One run of numbers, oldest first: the moved file, then the live one,
  // which ends with the last record written.
  std::vector<Seen> all = moved;
  all.insert(all.end(), newest.begin(), newest.end());
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i].n, all[i - 1].n + 1) << i;
  EXPECT_EQ(all.back().n, kRecords - 1);
  // The moved file was full: its successor's first record did not fit it.
  EXPECT_GT(size_of(old_) + read_lines(live_).front().size() + 1, kLimit);
}

TEST_F(BoundedLog, TheFileAtTheBoundMovesAndReplacesTheOlderOne) {
  constexpr std::uint64_t kLimit = 1000;
  const std::string full = record(1, 1, 1000 - record(1, 1, 0).size());
  ASSERT_EQ(full.size(), kLimit);
  shell_test::write_text(live_, full);
  shell_test::write_text(old_, record(9, 9, 3));

  ASSERT_TRUE(base::append_bounded(live_, record(2, 2, 3), kLimit));
  EXPECT_EQ(slurp(old_), full) << "the full log took the older one's place";
  EXPECT_EQ(slurp(live_), record(2, 2, 3)) << "the record starts a new log";

  // Room left: the record is appended, nothing moves.
  ASSERT_TRUE(base::append_bounded(live_, record(3, 3, 3), kLimit));
  EXPECT_EQ(slurp(live_), record(2, 2, 3) + record(3, 3, 3));
  EXPECT_EQ(slurp(old_), full);
}

TEST_F(BoundedLog, ARecordLargerThanTheBoundStandsAloneInAFreshFile) {
  constexpr std::uint64_t kLimit = 100;
  const std::string big = record(0, 1, 500);
  ASSERT_TRUE(base::append_bounded(live_, big, kLimit)) << "an empty log takes it";
  EXPECT_EQ(slurp(live_), big);
  EXPECT_FALSE(fs::exists(old_));
  ASSERT_TRUE(base::append_bounded(live_, record(0, 2, 1), kLimit));
  EXPECT_EQ(slurp(old_), big);
  EXPECT_EQ(slurp(live_), record(0, 2, 1));
}

TEST_F(BoundedLog, AMoveThatFailsLosesOnlyThatRecord) {
  constexpr std::uint64_t kLimit = 100;
  const std::string first = record(0, 1, 60);
  ASSERT_TRUE(base::append_bounded(live_, first, kLimit));
  // A folder that is not empty cannot be replaced by a file.
  fs::create_directories(old_ / "x");
  EXPECT_FALSE(base::append_bounded(live_, record(0, 2, 60), kLimit));
  EXPECT_EQ(slurp(live_), first) << "the log past its bound is not written";
  fs::remove_all(old_);
  ASSERT_TRUE(base::append_bounded(live_, record(0, 3, 60), kLimit));
  EXPECT_EQ(slurp(old_), first);
  EXPECT_EQ(slurp(live_), record(0, 3, 60));
}

// Two shells writing one home, each with threads of its own: each file
// stays within the bound, no line is torn, and each writer's records are
// in its own order across the two files. A writer that found the log moved
// while it waited for the lock must neither write into the moved file nor
// move the fresh one over it.
TEST_F(BoundedLog, WritersInSeveralProcessesKeepTheBoundAndWholeLines) {
  constexpr std::uint64_t kLimit = 8192;
  constexpr int kProcesses = 4, kThreads = 3, kPerThread = 1500;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<std::thread> threads;
      threads.reserve(kThreads);
      std::atomic<bool> over{false};
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          for (int n = 0; n < kPerThread; ++n) {
            (void)base::append_bounded(live_, record(p * kThreads + t, n, 10 + n % 90), kLimit);
            if (size_of(old_) > kLimit) over = true;
          }
        });
      for (auto& th : threads) th.join();
      ::_exit(over ? 3 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a writer saw the moved log past its bound";
  }

  EXPECT_LE(size_of(live_), kLimit);
  EXPECT_LE(size_of(old_), kLimit);
  // The moved log is one that was full, never a fresh one a late writer
  // moved over it.
  EXPECT_GT(size_of(old_) + record(0, kPerThread, 99).size(), kLimit);
  std::map<int, int> last;
  for (const fs::path& file : {old_, live_})
    for (const Seen& s : records_in(file)) {
      auto it = last.find(s.writer);
      if (it != last.end()) {
        EXPECT_GT(s.n, it->second) << "writer " << s.writer;
      }
      last[s.writer] = s.n;
    }
  // The last record written of all ends the live log.
  ASSERT_FALSE(records_in(live_).empty());
  EXPECT_EQ(records_in(live_).back().n, kPerThread - 1);
}

}  // namespace
