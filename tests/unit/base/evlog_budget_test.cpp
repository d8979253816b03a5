#include "base/evlog_budget.h"

#include "base/evlog.h"
#include "evlog_fixture.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"
#include "framework/json.h"
#include "framework/shares.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using base::DroppedNote;
using base::RecordBudget;
using base::RecordLimits;
using base::RecordPage;

const RecordPage kFlooder{"carrier_nationallife", "https://portal.nl.test"};
const RecordPage kOther{"carrier_fg", "https://portal.fg.test"};

RecordLimits small_limits() {
  RecordLimits l;
  l.bytes_per_s = 1000;
  l.burst_bytes = 10'000;
  l.records_per_s = 10;
  l.burst_records = 20;
  l.note_after_ms = 5'000;
  l.max_pages = 4;
  return l;
}

// A flood of small records: the burst passes, the rest is counted, the
// other page is never touched, and the flooder's first record that fits
// again brings the note ahead of it.
TEST(RecordBudget, AFloodIsCountedAndToldOnceThePageHasRoomAgain) {
  RecordBudget budget(small_limits());
  std::vector<DroppedNote> notes;
  int written = 0;
  for (int i = 0; i < 1000; ++i) {
    if (budget.admit(kFlooder, 100, 0, notes)) ++written;
    if (i % 100 == 0) {
      ASSERT_TRUE(budget.admit(kOther, 100, 0, notes)) << "the other page's record " << i;
    }
  }
  EXPECT_EQ(written, 20);
  EXPECT_TRUE(notes.empty());

  // Half a second refills five records: the first of them carries the note.
  ASSERT_TRUE(budget.admit(kFlooder, 100, 500, notes));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].data(), (fw::Json{{"bytes", 98'000},
                                       {"origin", kFlooder.origin},
                                       {"records", 980},
                                       {"webview", kFlooder.webview},
                                       {"within_ms", 0}}));
  notes.clear();
  // Told once: the next drop starts a new count.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(budget.admit(kFlooder, 100, 500, notes));
  EXPECT_FALSE(budget.admit(kFlooder, 100, 500, notes));
  EXPECT_TRUE(notes.empty());
  ASSERT_TRUE(budget.admit(kFlooder, 100, 600, notes));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].records, 1u);
}

// Few records of many bytes are held by the bytes; a record larger than the
// whole burst never passes.
TEST(RecordBudget, BytesBoundWhatFewLargeRecordsWrite) {
  RecordBudget budget(small_limits());
  std::vector<DroppedNote> notes;
  EXPECT_TRUE(budget.admit(kFlooder, 6'000, 0, notes));
  EXPECT_FALSE(budget.admit(kFlooder, 6'000, 0, notes));
  EXPECT_FALSE(budget.admit(kFlooder, 6'000, 1'999, notes)) << "1,999 bytes refilled are short";
  EXPECT_TRUE(budget.admit(kFlooder, 6'000, 2'000, notes));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].records, 2u);
  EXPECT_EQ(notes[0].bytes, 12'000u);
  EXPECT_EQ(notes[0].last_ms - notes[0].first_ms, 1'999);
  EXPECT_FALSE(budget.admit(kOther, 10'001, 3'600'000, notes));
}

// A page that floods and then stays silent is told by the next record
// anyone writes once the note's interval has passed, and not before.
TEST(RecordBudget, ASilentPagesNoteIsDueAfterTheInterval) {
  RecordBudget budget(small_limits());
  std::vector<DroppedNote> notes;
  for (int i = 0; i < 25; ++i) (void)budget.admit(kFlooder, 10, 1'000, notes);
  budget.take_due(5'999, notes);
  EXPECT_TRUE(notes.empty());
  ASSERT_TRUE(budget.admit(kOther, 10, 5'999, notes));
  EXPECT_TRUE(notes.empty());
  budget.take_due(6'000, notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].page.webview, kFlooder.webview);
  EXPECT_EQ(notes[0].records, 5u);
  notes.clear();
  budget.take_due(60'000, notes);
  EXPECT_TRUE(notes.empty()) << "told twice";
}

// A page cannot buy itself fresh budgets by changing origins: past a few
// origins of its view the next ones share one; a page whose budget refilled
// is forgotten, and another view keeps its own.
TEST(RecordBudget, AViewMovingThroughOriginsGetsNoFreshBudgetWithEach) {
  RecordLimits limits = small_limits();
  limits.max_pages = 256;
  RecordBudget budget(limits);
  std::vector<DroppedNote> notes;
  auto origin = [](int i) {
    return RecordPage{"carrier_fg", "https://a" + std::to_string(i) + ".fg.test"};
  };
  int written = 0;
  for (int i = 0; i < 100; ++i)
    for (int n = 0; n < 20; ++n) written += budget.admit(origin(i), 10, 0, notes) ? 1 : 0;
  EXPECT_EQ(written, 5 * 20) << "four origins and the view's shared one";
  for (int n = 0; n < 20; ++n) ASSERT_TRUE(budget.admit(kFlooder, 10, 0, notes));
  // Two seconds later the first origins are whole again and forgotten.
  for (int n = 0; n < 20; ++n) ASSERT_TRUE(budget.admit(origin(200), 10, 2'000, notes));
  budget.take_all(notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].page.webview, "carrier_fg");
  EXPECT_EQ(notes[0].page.origin, "(other origins)");
  EXPECT_EQ(notes[0].records, 96u * 20 - 20);
}

// Past the pages tracked, new ones share one budget.
TEST(RecordBudget, NewPagesPastTheTrackedOnesShareOneBudget) {
  RecordBudget budget(small_limits());
  std::vector<DroppedNote> notes;
  auto view = [](int i) { return RecordPage{"carrier_" + std::to_string(i), "https://fg.test"}; };
  for (int i = 0; i < 4; ++i)
    for (int n = 0; n < 20; ++n) ASSERT_TRUE(budget.admit(view(i), 10, 0, notes));
  int written = 0;
  for (int i = 4; i < 100; ++i) written += budget.admit(view(i), 10, 0, notes) ? 1 : 0;
  EXPECT_EQ(written, 20);
  budget.take_all(notes);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].page.origin, "(more pages)");
  EXPECT_EQ(notes[0].records, 76u);
}

// ---- through the log ----

class PageRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.emplace(std::map<std::string, std::string>{{"ZAV_EVIDENCE_DIR", tmp_.path().string()}});
    base::set_record_limits(small_limits());
  }
  void TearDown() override {
    base::set_record_limits({});
    env_.reset();
  }
  std::vector<fw::Json> records(const std::string& kind) const {
    std::vector<fw::Json> out;
    for (const auto& line : shell_test::read_lines(tmp_.path() / base::kLiveLog))
      if (auto j = fw::parse_json(line); j && j->value("kind", "") == kind)
        out.push_back(std::move(*j));
    return out;
  }

  // The share a call of the flooding page runs in, as the dispatcher makes it.
  fw::Share flooder_share() const {
    const fw::Caller caller{"main", "carrier_nationallife",
                            fw::CallerOrigin::from_url("https://portal.nl.test/x?a=1", "zav")};
    return fw::page_share(caller, false, &clock_);
  }

  shell_test::TempDir tmp_;
  std::optional<fw::ScopedEnv> env_;
  fw::ManualClock clock_;
};

TEST_F(PageRecords, APagesFloodIsDroppedAndToldWhileOthersAreWritten) {
  {
    const fw::ShareScope scope(flooder_share());
    for (int i = 0; i < 500; ++i) base::evlog("probe", {{"n", i}}, clock_);
  }
  // Written outside any page's call: the shell's own, never charged.
  for (int i = 0; i < 50; ++i) base::evlog("shell-own", {{"n", i}}, clock_);
  EXPECT_EQ(records("probe").size(), 20u);
  EXPECT_EQ(records("shell-own").size(), 50u);
  EXPECT_TRUE(records(base::kDroppedKind).empty());

  clock_.advance(5s);
  base::evlog("shell-own", {{"n", "after"}}, clock_);
  const auto dropped = records(base::kDroppedKind);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["data"]["records"], 480);
  EXPECT_EQ(dropped[0]["data"]["webview"], "carrier_nationallife");
  EXPECT_EQ(dropped[0]["data"]["origin"], "https://portal.nl.test");
}

// A page's call hands its work on: to the blocking pool (block_on,
// spawn_blocking), to the task pool, to the main thread (post_to_main,
// run_on_main from a pool job). Wherever the work logs, the records are the
// page's: past its budget they are dropped and the note names the page. The
// shell's own main-thread job is charged to nobody.
TEST_F(PageRecords, RecordsOfAPagesWorkOnOtherThreadsAreChargedToThePage) {
  fw::AppSpec spec;
  spec.clock = &clock_;
  auto app = fw::HeadlessApp::create(std::move(spec));
  constexpr int kRecords = 50;
  std::atomic<bool> done{false};
  auto flood = [&done] {
    for (int i = 0; i < kRecords; ++i) base::evlog("probe", {{"n", i}});
    done = true;
  };
  struct Case {
    const char* where;
    bool page;  // started within the page's call
    std::function<bool()> start;
  } cases[] = {
      {"block_on in the call's task", true,
       [&] {
         return app->runtime()
             .spawn([&] { (void)app->runtime().block_on([&] { return (flood(), 0); }); })
             .ok();
       }},
      {"spawn_blocking", true, [&] { return app->runtime().spawn_blocking(flood).ok(); }},
      {"a job the call's pool job starts", true,
       [&] {
         return app->runtime()
             .spawn_blocking([&] { (void)app->runtime().spawn_blocking(flood); })
             .ok();
       }},
      {"post_to_main", true, [&] { return app->post_to_main(flood); }},
      {"run_on_main from a pool job", true,
       [&] {
         return app->runtime()
             .spawn_blocking([&] { (void)app->run_on_main(std::function<void()>(flood), 5s); })
             .ok();
       }},
      {"the shell's own post_to_main", false, [&] { return app->post_to_main(flood); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    std::error_code ec;
    std::filesystem::remove(tmp_.path() / base::kLiveLog, ec);
    base::set_record_limits(small_limits());
    done = false;
    {
      std::optional<fw::ShareScope> call;
      if (c.page) call.emplace(flooder_share());
      ASSERT_TRUE(c.start());
    }
    ASSERT_TRUE(app->pump_until([&] { return done.load(); }, 5s));
    ASSERT_TRUE(fw::current_share().shell());

    clock_.advance(5s);
    base::evlog("shell-own", {{"n", "after"}}, clock_);
    const auto dropped = records(base::kDroppedKind);
    if (!c.page) {
      EXPECT_EQ(records("probe").size(), static_cast<std::size_t>(kRecords));
      EXPECT_TRUE(dropped.empty());
      continue;
    }
    EXPECT_EQ(records("probe").size(), small_limits().burst_records);
    EXPECT_EQ(dropped.size(), 1u);
    if (dropped.size() != 1u) continue;
    EXPECT_EQ(dropped[0]["data"]["records"], kRecords - small_limits().burst_records);
    EXPECT_EQ(dropped[0]["data"]["webview"], "carrier_nationallife");
    EXPECT_EQ(dropped[0]["data"]["origin"], "https://portal.nl.test");
  }
}

}  // namespace
