#include "base/maclog.h"

#include "base/evlog.h"
#include "base/folders.h"
#include "evlog_fixture.h"
#include "framework/clock.h"
#include "framework/env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using base::PruneCandidate;
using shell_test::make_sized;
using shell_test::read_lines;
using shell_test::set_mtime_ms;

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
constexpr std::int64_t kDayMs = 86'400'000;

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

std::int64_t real_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- the plan alone ----

TEST(MaclogPrunePlan, AgeTotalTiesAndTheLiveLog) {
  const std::uint64_t limit_age = base::kPruneAgeSecs;
  struct Case {
    const char* what;
    std::vector<PruneCandidate> in;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing", {}, {}},
      {"older than the limit goes, however small the folder",
       {{"a", 1, limit_age + 1}, {"b", 1, limit_age}, {"c", 1, 0}},
       {"a"}},
      {"oldest go until the total is at most the limit",
       {{"young", 100 * kMiB, 1}, {"old", 100 * kMiB, 3}, {"mid", 100 * kMiB, 2}},
       {"old"}},
      {"exactly the limit stays", {{"a", 100 * kMiB, 2}, {"b", 100 * kMiB, 1}}, {}},
      {"one byte over removes the oldest", {{"a", 100 * kMiB, 2}, {"b", 100 * kMiB + 1, 1}}, {"a"}},
      {"walk does not stop early: a young one is left once the total fits",
       {{"big", 150 * kMiB, 5}, {"small", 60 * kMiB, 4}, {"aged", 1, limit_age + 9}},
       {"aged", "big"}},
      {"equal ages keep the order given",
       {{"x", 100 * kMiB, 5}, {"shots/y", 100 * kMiB, 5}, {"fgread2/z", 100 * kMiB, 5}},
       {"x"}},
      {"equal ages, other order",
       {{"fgread2/z", 100 * kMiB, 5}, {"x", 100 * kMiB, 5}, {"shots/y", 100 * kMiB, 5}},
       {"fgread2/z"}},
      {"the live log is never planned",
       {{"fill-log.jsonl", 900 * kMiB, limit_age * 10}, {"r", 1, 0}},
       {}},
      {"only the bare live log name is protected",
       {{"shots/fill-log.jsonl", 1, limit_age + 1}, {"fill-log.1.jsonl", 1, limit_age + 1}},
       {"shots/fill-log.jsonl", "fill-log.1.jsonl"}},
      {"a total past 64 bits saturates instead of wrapping",
       {{"a", UINT64_MAX, 2}, {"b", UINT64_MAX, 1}, {"c", 1, 0}},
       {"a"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base::maclog_prune_plan(c.in), c.want);
  }
}

// ---- the step on a real folder ----

// The per-user log folder of a fresh HOME, named as the evidence folder.
class MacLogFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.path() / "home";
    dir_ = base::mac_log_dir(home_);
    fresh();
  }
  // A new run: the first-record flag set, the environment as at start and
  // an empty log folder.
  void fresh() {
    base::evlog_rotate::FIRST = true;
    env_.reset();
    env_.emplace(std::map<std::string, std::string>{{"HOME", home_.string()},
                                                    {"ZAV_EVIDENCE_DIR", dir_.string()}});
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    env_.reset();
    base::evlog_rotate::FIRST = true;
  }

  fs::path live() const { return dir_ / "fill-log.jsonl"; }
  fs::path rotated_at(std::int64_t ms) const {
    return dir_ / ("fill-log." + std::to_string(ms) + ".jsonl");
  }
  size_t file_count() const { return names(dir_).size(); }

  shell_test::TempDir tmp_;
  std::optional<fw::ScopedEnv> env_;
  fs::path home_, dir_;
  fw::ManualClock clock_{real_now_ms()};
};

TEST_F(MacLogFolder, SizeRotationAtTwentyMebibytes) {
  struct Case {
    std::uint64_t size;
    bool rotates;
  } cases[] = {{base::kRotateBytes, true}, {base::kRotateBytes - 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    fresh();
    make_sized(live(), c.size);
    base::evlog_rotate::FIRST = false;  // size test only
    base::evlog("k", fw::Json{{"n", 1}}, clock_);
    const std::int64_t at = clock_.system_ms();
    if (c.rotates) {
      ASSERT_TRUE(fs::exists(rotated_at(at)));
      EXPECT_EQ(fs::file_size(rotated_at(at)), c.size);
      auto lines = read_lines(live());
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].rfind("{\"data\":{\"n\":1}", 0), 0u);
    } else {
      EXPECT_EQ(file_count(), 1u);
      EXPECT_GT(fs::file_size(live()), c.size);
    }
  }
}

TEST_F(MacLogFolder, PathsAreComparedByComponents) {
  make_sized(live(), base::kRotateBytes);
  env_->set("ZAV_EVIDENCE_DIR", dir_.string() + "//");
  base::evlog("k", nullptr, clock_);
  EXPECT_TRUE(fs::exists(rotated_at(clock_.system_ms())));
  EXPECT_FALSE(base::evlog_rotate::FIRST);
}

// Elsewhere nothing is pruned or rotated by time: the live log only keeps to
// two files.
TEST_F(MacLogFolder, OtherFoldersPruneNothingAndKeepTheLogToTwoFiles) {
  struct Case {
    const char* what;
    std::function<void(fw::ScopedEnv&)> adjust;
  } cases[] = {
      {"log folder switched off", [](fw::ScopedEnv& e) { e.set("ZAV_MACLOG1_OFF", "1"); }},
      {"no HOME", [](fw::ScopedEnv& e) { e.unset("HOME"); }},
      {"HOME elsewhere",
       [&](fw::ScopedEnv& e) { e.set("HOME", (tmp_.path() / "other").string()); }},
      {"XDG state folder elsewhere", [](fw::ScopedEnv& e) { e.set("XDG_STATE_HOME", "/nowhere"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    make_sized(live(), base::kRotateBytes);
    const fs::path old = dir_ / "fill-log.1.jsonl";
    make_sized(old, 1);
    set_mtime_ms(old, clock_.system_ms() - 30 * kDayMs);
    c.adjust(*env_);
    base::evlog("k", nullptr, clock_);
    EXPECT_EQ(file_count(), 3u) << "the old rotated log is still there";
    EXPECT_EQ(fs::file_size(dir_ / "fill-log.jsonl.1"), base::kRotateBytes);
    EXPECT_LT(fs::file_size(live()), 100u);
    EXPECT_TRUE(base::evlog_rotate::FIRST);
  }
}

TEST_F(MacLogFolder, SwitchIsExactlyOneWithoutTrimming) {
  env_->set("ZAV_MACLOG1_OFF", "1 ");
  make_sized(live(), base::kRotateBytes);
  base::evlog("k", nullptr, clock_);
  EXPECT_TRUE(fs::exists(rotated_at(clock_.system_ms())));
}

// Birth time of a file, or none when the file system keeps none.
std::optional<std::int64_t> birth_ns(const fs::path& p) {
  struct statx sx {};
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
    return std::nullopt;
  return sx.stx_btime.tv_sec * 1'000'000'000LL + sx.stx_btime.tv_nsec;
}

TEST_F(MacLogFolder, AgeRotationOnTheFirstRecordOnly) {
  shell_test::write_text(live(), "{}\n");
  auto born = birth_ns(live());
  if (!born) GTEST_SKIP() << "no birth times on this file system";
  const std::int64_t born_floor_ms = *born / 1'000'000;
  const std::int64_t born_ceil_ms = (*born + 999'999) / 1'000'000;

  // 1,209,600.9 s are 1,209,600 whole seconds: not more than the limit.
  fw::ManualClock younger(born_floor_ms + 1'209'600'900);
  base::evlog("k", nullptr, younger);
  EXPECT_EQ(file_count(), 1u);
  EXPECT_FALSE(base::evlog_rotate::FIRST);

  // Old enough, but no longer the first record of the process.
  fw::ManualClock older(born_ceil_ms + 1'209'601'000);
  base::evlog("k", nullptr, older);
  EXPECT_EQ(file_count(), 1u);

  // The rotated log keeps the live log's modification time; keep it recent
  // by the driven clock so the prune that follows leaves it alone.
  set_mtime_ms(live(), older.system_ms());
  base::evlog_rotate::FIRST = true;
  base::evlog("k", nullptr, older);
  EXPECT_TRUE(fs::exists(rotated_at(older.system_ms())));
  EXPECT_EQ(read_lines(live()).size(), 1u);
  EXPECT_EQ(read_lines(rotated_at(older.system_ms())).size(), 3u);

  // A creation time in the future never counts as old.
  base::evlog_rotate::FIRST = true;
  fw::ManualClock before(born_floor_ms - 1'209'601'000);
  const size_t count = file_count();
  base::evlog("k", nullptr, before);
  EXPECT_EQ(file_count(), count);
}

TEST_F(MacLogFolder, FirstRecordPrunesByAgeAcrossTheThreeFolders) {
  const std::int64_t now = clock_.system_ms();
  auto make = [&](const std::string& name, std::int64_t age_ms) {
    make_sized(dir_ / name, 10);
    set_mtime_ms(dir_ / name, now - age_ms);
  };
  make("fill-log.jsonl", 30 * kDayMs);
  make("fill-log.1000.jsonl", 15 * kDayMs);
  make("notes.txt", 14 * kDayMs);  // exactly the limit: kept
  make("shots/a.png", 15 * kDayMs);
  make("shots/b.png", 1 * kDayMs);
  make("fgread2/c.pdf", 14 * kDayMs + 1000);
  make("fgread2/d.pdf", -kDayMs);    // modified in the future: age 0
  make("other/e.txt", 30 * kDayMs);  // not a folder that is pruned
  fs::create_directories(dir_ / "shots/sub");
  set_mtime_ms(dir_ / "shots/sub", now - 30 * kDayMs);
  fs::create_symlink("notes.txt", dir_ / "old-link");
  set_mtime_ms(dir_ / "old-link", now - 30 * kDayMs);

  base::evlog("k", nullptr, clock_);
  EXPECT_EQ(names(dir_), (std::vector<std::string>{"fgread2", "fgread2/d.pdf", "fill-log.jsonl",
                                                   "notes.txt", "old-link", "other", "other/e.txt",
                                                   "shots", "shots/b.png", "shots/sub"}));

  // Later records prune only after a size rotation.
  make("shots/late.png", 20 * kDayMs);
  base::evlog("k", nullptr, clock_);
  EXPECT_TRUE(fs::exists(dir_ / "shots/late.png"));

  fs::resize_file(live(), base::kRotateBytes);
  clock_.advance(std::chrono::milliseconds(1));
  base::evlog("k", nullptr, clock_);
  EXPECT_FALSE(fs::exists(dir_ / "shots/late.png"));
  EXPECT_TRUE(fs::exists(rotated_at(clock_.system_ms())));
}

TEST_F(MacLogFolder, FirstRecordPrunesTheOldestDownToTheTotal) {
  // 250 MiB in ten files, all modified within the last 14 days.
  const std::int64_t now = clock_.system_ms();
  for (int day = 1; day <= 10; ++day) {
    const fs::path p = dir_ / (day % 2 ? "shots" : "fgread2") / ("f" + std::to_string(day));
    make_sized(p, 25 * kMiB);
    set_mtime_ms(p, now - day * kDayMs);
  }
  base::evlog("k", nullptr, clock_);
  EXPECT_FALSE(fs::exists(dir_ / "fgread2/f10"));
  EXPECT_FALSE(fs::exists(dir_ / "shots/f9"));
  EXPECT_TRUE(fs::exists(dir_ / "fgread2/f8"));
  std::uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir_))
    if (e.is_regular_file() && e.path().filename() != "fill-log.jsonl") total += e.file_size();
  EXPECT_EQ(total, 200 * kMiB);
}

// The run's launch record survives any number of rotations: its log is
// the oldest one and would go first, but no prune of this run deletes it;
// the other rotated logs still go, oldest first.
TEST_F(MacLogFolder, TheLaunchRecordsLogOutlivesEveryRotationOfTheRun) {
  const std::int64_t now = clock_.system_ms();
  const fs::path filler = dir_ / "shots" / "filler.png";
  make_sized(filler, 180 * kMiB);
  set_mtime_ms(filler, now + kDayMs);  // the youngest of all
  base::evlog_pinned("launch", fw::Json{{"run", "this"}}, clock_);
  auto launch_in = [&]() -> std::vector<std::string> {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (!e.is_regular_file()) continue;
      for (const auto& line : read_lines(e.path()))
        if (line.find(R"("kind":"launch")") != std::string::npos)
          files.push_back(e.path().filename().string());
    }
    return files;
  };
  std::vector<std::string> rotated;
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    // A full live log (its records kept, the rest sparse), then one record.
    fs::resize_file(live(), base::kRotateBytes);
    clock_.advance(std::chrono::seconds(1));
    base::evlog("k", fw::Json{{"round", round}}, clock_);
    rotated.push_back(rotated_at(clock_.system_ms()).filename().string());
    // Each rotated log ten days old less its round: the first is the oldest.
    for (std::size_t i = 0; i < rotated.size(); ++i)
      if (fs::exists(dir_ / rotated[i]))
        set_mtime_ms(dir_ / rotated[i], now - 10 * kDayMs + static_cast<std::int64_t>(i) * 1000);
    EXPECT_EQ(launch_in(), std::vector<std::string>{rotated[0]});
  }
  // 180 MiB of shots and 20 MiB a rotated log: beside the kept one, only the
  // youngest fits in the total.
  EXPECT_TRUE(fs::exists(dir_ / rotated[0]));
  EXPECT_FALSE(fs::exists(dir_ / rotated[1]));
  EXPECT_FALSE(fs::exists(dir_ / rotated[2]));
  EXPECT_TRUE(fs::exists(dir_ / rotated[3]));
  EXPECT_TRUE(fs::exists(filler));
}

TEST(GatherPruneCandidates, NamesSizesAndAges) {
  shell_test::TempDir tmp;
  fw::ManualClock clock(1'800'000'000'000);
  const fs::path& dir = tmp.path();
  make_sized(dir / "shots/s", 7);
  set_mtime_ms(dir / "shots/s", clock.system_ms() - 2'999);
  make_sized(dir / "fgread2/g", 9);
  set_mtime_ms(dir / "fgread2/g", clock.system_ms() - 3'000);
  make_sized(dir / "top", 5);
  set_mtime_ms(dir / "top", clock.system_ms() + 10'000);
  make_sized(dir / "shots/deeper/x", 1);  // only one level is listed

  auto got = base::gather_prune_candidates(dir, clock);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].name, "top");
  EXPECT_EQ(got[0].size, 5u);
  EXPECT_EQ(got[0].age, 0u);
  EXPECT_EQ(got[1].name, "shots/s");
  EXPECT_EQ(got[1].age, 2u);
  EXPECT_EQ(got[2].name, "fgread2/g");
  EXPECT_EQ(got[2].size, 9u);
  EXPECT_EQ(got[2].age, 3u);

  EXPECT_TRUE(base::gather_prune_candidates(dir / "missing", clock).empty());
}

}  // namespace
