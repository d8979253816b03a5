#include "base/evlog.h"

#include "base/folders.h"
#include "base/maclog.h"
#include "evlog_fixture.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "support/descriptors.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;
using shell_test::read_lines;
using shell_test::slurp;
using Env = std::map<std::string, std::string>;

class Evlog : public ::testing::Test {
 protected:
  void SetUp() override { base::evlog_rotate::FIRST = true; }
  void TearDown() override { base::evlog_rotate::FIRST = true; }

  shell_test::TempDir tmp_;
  fw::ManualClock clock_{1'700'000'000'000};
};

TEST_F(Evlog, AppendsOneCompactLinePerRecordAndCreatesTheFolder) {
  const fs::path dir = tmp_.path() / "a/b/c";
  fw::ScopedEnv env(
      Env{{"ZAV_EVIDENCE_DIR", dir.string()}, {"HOME", (tmp_.path() / "h").string()}});

  base::evlog("x", fw::Json{{"b", 1}, {"a", "?token=abc&v=1"}}, clock_);
  clock_.advance(std::chrono::milliseconds(5));
  base::evlog("y", fw::Json::array({28.0}), clock_);

  EXPECT_EQ(
      slurp(dir / "fill-log.jsonl"),
      "{\"data\":{\"a\":\"?token=[scrubbed]&v=1\",\"b\":1},\"kind\":\"x\",\"ts\":1700000000000}\n"
      "{\"data\":[28.0],\"kind\":\"y\",\"ts\":1700000000005}\n");
  // Outside the log folder nothing rotates and the first-record flag stays.
  EXPECT_TRUE(base::evlog_rotate::FIRST);
}

TEST_F(Evlog, RealClockStampsTheRecord) {
  const fs::path dir = tmp_.path() / "ev";
  fw::ScopedEnv env(Env{{"ZAV_EVIDENCE_DIR", dir.string()}});
  const std::uint64_t before = base::now_ms();
  base::evlog("k", fw::Json::object());
  const std::uint64_t after = base::now_ms();
  auto lines = read_lines(dir / "fill-log.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  auto record = fw::parse_json(lines[0]);
  ASSERT_TRUE(record);
  EXPECT_GE((*record)["ts"].get<std::uint64_t>(), before);
  EXPECT_LE((*record)["ts"].get<std::uint64_t>(), after);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The log holds page addresses and titles: whatever the umask, the folders
// it makes and the file are the user's alone, and an older log left open to
// others is closed.
TEST_F(Evlog, TheFoldersItMakesAndTheLogAreTheUsersAlone) {
  for (mode_t mask : {0000, 0022, 0027}) {
    SCOPED_TRACE(mask);
    const fs::path made = tmp_.path() / ("new-" + std::to_string(mask));
    const fs::path dir = made / "deeper";
    fw::ScopedEnv env(Env{{"ZAV_EVIDENCE_DIR", dir.string()}});
    const mode_t old = ::umask(mask);
    base::evlog("k", nullptr, clock_);
    ::umask(old);
    EXPECT_EQ(mode_of(made), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "fill-log.jsonl"), 0600u);
  }
  const fs::path dir = tmp_.path() / "older";
  fs::create_directories(dir);
  shell_test::write_text(dir / "fill-log.jsonl", "{}\n");
  ::chmod((dir / "fill-log.jsonl").c_str(), 0644);
  fw::ScopedEnv env(Env{{"ZAV_EVIDENCE_DIR", dir.string()}});
  base::evlog("k", nullptr, clock_);
  EXPECT_EQ(mode_of(dir / "fill-log.jsonl"), 0600u);
  EXPECT_EQ(read_lines(dir / "fill-log.jsonl").size(), 2u);
}

// Without a home (or with the log folder off) the log goes to a folder of
// this user's own in the shared temporary folder. Another user can get there
// first: a link, a folder of theirs or one open to all is refused, and the
// record is lost rather than written where they can read or steer it.
TEST_F(Evlog, TheTemporaryFallbackIsAPrivateFolderOfOurOwn) {
  const fs::path tmp = tmp_.path() / "tmp";
  const fs::path elsewhere = tmp_.path() / "elsewhere";
  fs::create_directories(tmp);
  fs::create_directories(elsewhere);
  const fs::path ours = tmp / ("zav-evidence-" + std::to_string(::geteuid()));
  struct Case {
    const char* what;
    Env env;
    std::function<bool()> plant;  // false: only a privileged run can play it
    bool written;
  } cases[] = {
      {"no HOME, made fresh", {{"TMPDIR", tmp.string()}}, [] { return true; }, true},
      {"log folder off",
       {{"TMPDIR", tmp.string()}, {"HOME", "/h"}, {"ZAV_MACLOG1_OFF", "1"}},
       [] { return true; },
       true},
      {"a planted link",
       {{"TMPDIR", tmp.string()}},
       [&] {
         fs::create_directory_symlink(elsewhere, ours);
         return true;
       },
       false},
      {"a folder open to all",
       {{"TMPDIR", tmp.string()}},
       [&] {
         fs::create_directory(ours);
         return ::chmod(ours.c_str(), 0777) == 0;
       },
       false},
      {"a folder of another user",
       {{"TMPDIR", tmp.string()}},
       [&] {
         fs::create_directory(ours);
         ::chmod(ours.c_str(), 0700);
         return ::chown(ours.c_str(), 65534, 65534) == 0;
       },
       false},
      {"a planted link for the log itself",
       {{"TMPDIR", tmp.string()}},
       [&] {
         fs::create_directory(ours);
         ::chmod(ours.c_str(), 0700);
         fs::create_symlink(elsewhere / "stolen", ours / "fill-log.jsonl");
         return true;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ours);
    if (!c.plant()) continue;
    fw::ScopedEnv env(c.env);
    ASSERT_EQ(base::evidence_dir(), ours);
    base::evlog("k", fw::Json{{"a", 1}}, clock_);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (c.written) {
      EXPECT_EQ(mode_of(ours), 0700u);
      EXPECT_EQ(mode_of(ours / "fill-log.jsonl"), 0600u);
      EXPECT_EQ(read_lines(ours / "fill-log.jsonl").size(), 1u);
    } else {
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(ours / "fill-log.jsonl")));
    }
  }
}

TEST_F(Evlog, UnwritableFolderLosesTheRecordQuietly) {
  // A regular file where a folder should be defeats even a privileged user.
  const fs::path blocker = tmp_.path() / "file";
  shell_test::write_text(blocker, "keep");
  for (const fs::path& dir : {blocker / "sub", blocker, fs::path("/proc/zav-evidence-test")}) {
    SCOPED_TRACE(dir.string());
    fw::ScopedEnv env(Env{{"ZAV_EVIDENCE_DIR", dir.string()}});
    base::evlog("k", fw::Json{{"a", 1}}, clock_);
    base::evlog("k", fw::Json{{"a", 2}});
    EXPECT_FALSE(fs::exists(dir / "fill-log.jsonl"));
  }
  EXPECT_EQ(slurp(blocker), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_.path()), fs::directory_iterator()), 1);

  // The next call to a good folder starts afresh.
  fw::ScopedEnv env(Env{{"ZAV_EVIDENCE_DIR", (tmp_.path() / "ok").string()}});
  base::evlog("k", fw::Json{{"a", 3}}, clock_);
  EXPECT_EQ(read_lines(tmp_.path() / "ok/fill-log.jsonl").size(), 1u);
}

// Out of descriptors, a record still lands: the log holds one back for
// itself. Where even that is not enough (the temporary fallback opens its
// folder too), the records wait and land, in order, with the first one
// written once descriptors are back.
TEST_F(Evlog, ARecordWrittenWithoutFreeDescriptorsIsNeverLost) {
  const fs::path tmp = tmp_.path() / "tmp";
  fs::create_directories(tmp);
  struct Case {
    const char* what;
    Env env;
    fs::path log;
    std::size_t during;  // records in the file before descriptors are back
  } cases[] = {
      {"its own folder",
       {{"ZAV_EVIDENCE_DIR", (tmp_.path() / "ev").string()}},
       tmp_.path() / "ev" / "fill-log.jsonl",
       3},
      {"the temporary fallback",
       {{"TMPDIR", tmp.string()}},
       tmp / ("zav-evidence-" + std::to_string(::geteuid())) / "fill-log.jsonl",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fw::ScopedEnv env(c.env);
    base::evlog("before", fw::Json::object(), clock_);
    {
      test_support::NoFreeDescriptors none;
      base::evlog("dock-download", fw::Json{{"action", "accepted"}}, clock_);
      base::evlog("dock-download", fw::Json{{"action", "failed"}}, clock_);
    }
    EXPECT_EQ(read_lines(c.log).size(), c.during);
    base::evlog("after", fw::Json::object(), clock_);
    std::vector<std::string> kinds;
    for (const auto& line : read_lines(c.log))
      kinds.push_back(fw::parse_json(line).value_or(fw::Json::object()).value("kind", ""));
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"before", "dock-download", "dock-download", "after"}));
  }
}

// Outside the log folder nothing prunes, so the live log keeps to two files:
// one at its bound moves aside whole and the record starts a new one.
TEST_F(Evlog, OutsideTheLogFolderTheLogKeepsToTwoFiles) {
  const fs::path dir = tmp_.path() / "ev";
  fw::ScopedEnv env(Env{{"ZAV_EVIDENCE_DIR", dir.string()}});
  const fs::path live = dir / "fill-log.jsonl";
  const fs::path old = dir / "fill-log.jsonl.1";
  shell_test::make_sized(live, base::kRotateBytes);
  shell_test::write_text(old, "older\n");

  base::evlog("x", fw::Json{{"a", 1}}, clock_);
  EXPECT_EQ(fs::file_size(old), base::kRotateBytes);
  EXPECT_EQ(slurp(live), "{\"data\":{\"a\":1},\"kind\":\"x\",\"ts\":1700000000000}\n");
  // Room left: appended, nothing moves.
  base::evlog("y", fw::Json{{"a", 2}}, clock_);
  EXPECT_EQ(read_lines(live).size(), 2u);
  EXPECT_EQ(fs::file_size(old), base::kRotateBytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

TEST_F(Evlog, ConcurrentAppendsStayWholeLines) {
  const fs::path dir = tmp_.path() / "ev";
  fw::ScopedEnv env(Env{{"ZAV_EVIDENCE_DIR", dir.string()}});
  constexpr int kThreads = 8, kPerThread = 1500;
  // As large as a record gets: its line is larger than any pipe or page buffer.
  const fw::Json big(16, std::string(base::kRecordTextMax - 6, 'z'));
  ASSERT_GT(base::evlog_line("c", fw::Json{{"t", 7}, {"i", 1400}, {"p", big}}, 0).size(),
            std::size_t{64} << 10);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const bool large = i % 100 == 0;
        base::evlog("c", fw::Json{{"t", t}, {"i", i}, {"p", large ? big : fw::Json("p")}});
      }
    });
  }
  for (auto& th : threads) th.join();

  auto lines = read_lines(dir / "fill-log.jsonl");
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kPerThread));
  std::set<std::pair<int, int>> seen;
  for (const auto& line : lines) {
    auto record = fw::parse_json(line);
    ASSERT_TRUE(record) << line.substr(0, 200);
    const auto& d = (*record)["data"];
    const int i = d["i"].get<int>();
    EXPECT_FALSE(record->contains("cut"));
    EXPECT_EQ(d["p"], i % 100 == 0 ? big : fw::Json("p"));
    EXPECT_TRUE(seen.emplace(d["t"].get<int>(), i).second);
  }
}

}  // namespace
