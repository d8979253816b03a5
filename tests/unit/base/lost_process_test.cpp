// A view whose web process ends is loaded again at the address it showed, as
// a fresh load, a few times within a window of the App's clock and no more,
// each time after a pause that grows with the losses in a row.

#include "base/lost_process.h"
#include "base/recovery_budget.h"
#include "base/scrub.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"
#include "support/files.h"
#include "support/private_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(RecoveryBudget, AllowsAFewWithinAnyWindowOfTheClock) {
  struct Step {
    std::chrono::milliseconds at;  // since the start
    bool taken;
    int within;  // taken in the window ending then
  };
  // Three in 60 s: the fourth inside the window is refused and takes
  // nothing; each one that leaves the window frees a place.
  const Step steps[] = {
      {0ms, true, 1},      {1000ms, true, 2},   {2000ms, true, 3},   {59999ms, false, 3},
      {60000ms, true, 3},  {60500ms, false, 3}, {61000ms, true, 3},  {62000ms, true, 3},
      {62001ms, false, 3}, {121999ms, true, 2}, {182000ms, true, 1},
  };
  fw::ManualClock clock;
  base::RecoveryBudget budget(clock, 3, 60s);
  std::chrono::milliseconds now{0};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at.count());
    clock.advance(s.at - now);
    now = s.at;
    EXPECT_EQ(budget.take(), s.taken);
    EXPECT_EQ(budget.taken(), s.within);
  }
}

class LostProcessTest : public ::testing::Test {
 protected:
  static constexpr const char* kLabel = "page";
  static constexpr const char* kHome = "https://portal.test/home";

  void SetUp() override {
    env_ = std::make_unique<fw::ScopedEnv>(test_support::make_private_env(tmp_.path()));
    fw::AppSpec spec;
    spec.info = {"zav test", "0", "zav.test"};
    spec.clock = &clock_;
    app_ = fw::HeadlessApp::create(std::move(spec));
    ASSERT_TRUE(app_->create_window({.label = "main", .width = 800, .height = 600}).ok());
    ASSERT_NO_FATAL_FAILURE(make_view(kLabel));
  }
  // A view at kHome with the handler; the one the test then drives.
  void make_view(const std::string& label, fw::NavigationHandler on_navigation = {}) {
    fw::WebviewOptions o;
    o.label = label;
    o.url = kHome;
    o.on_navigation = std::move(on_navigation);
    o.on_page_load = base::recover_lost_process(*app_);
    ASSERT_TRUE(app_->window("main")->add_webview(std::move(o)).ok());
    app_->pump();
    view_ = app_->headless_webview(label);
    ASSERT_TRUE(view_);
  }
  void TearDown() override {
    app_.reset();
    env_.reset();
  }

  // The view's handler, fed by the test as the engine would.
  void tell(fw::PageLoadStage stage, const std::string& url, const std::string& error = "") {
    view_->options().on_page_load(*view_, fw::PageLoadEvent{stage, url, error, 0});
  }
  // The page's process ends; what the shell then does runs from the loop.
  void end(const std::string& reason = "crashed") {
    ASSERT_TRUE(app_->end_web_process(view_->label(), reason).ok());
    app_->pump();
  }
  // Passes `d` on the clock and runs the loop until the reloads that were
  // waiting have had their turn.
  void pass(std::chrono::milliseconds d) {
    clock_.advance(d);
    ASSERT_TRUE(app_->pump_until([&] { return app_->running_threads() == 0; }, 3s))
        << "a reload still waits";
    app_->pump();
  }
  // A loss, then the pause before the nth reload in a row.
  void end_and_wait(std::size_t nth, const std::string& reason = "crashed") {
    ASSERT_NO_FATAL_FAILURE(end(reason));
    ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s)) << "no reload waits its pause";
    ASSERT_NO_FATAL_FAILURE(pass(base::lost_process_pause(nth)));
  }
  std::vector<std::string> loaded_since(std::size_t from) const {
    std::vector<std::string> out;
    const auto loads = view_->loads();
    for (std::size_t i = from; i < loads.size(); ++i) out.push_back(loads[i].url);
    return out;
  }
  std::vector<fw::Json> logged(const std::string& kind) const {
    return test_support::logged(test_support::PrivateFolders{tmp_.path()}.evidence(), kind);
  }

  test_support::TempDir tmp_{"zav-lost"};
  fw::ManualClock clock_;
  std::unique_ptr<fw::ScopedEnv> env_;
  std::shared_ptr<fw::HeadlessApp> app_;
  std::shared_ptr<fw::HeadlessWebview> view_;
};

TEST_F(LostProcessTest, TheAnswerOfAFormIsLoadedAfreshNotSentAgain) {
  const std::string answer = "https://portal.test/apply?case=7";
  ASSERT_TRUE(app_->navigate(kLabel, answer, fw::NavigationType::FormSubmit).ok());
  const std::size_t before = view_->loads().size();
  end_and_wait(0, "exceeded the memory limit");

  const auto loads = view_->loads();
  ASSERT_EQ(loads.size(), before + 1);
  EXPECT_EQ(loads.back().url, answer);
  // A fresh load: neither a reload nor a resubmission of the form.
  EXPECT_EQ(loads.back().type, fw::NavigationType::Other);
  EXPECT_EQ(view_->url(), answer);
  const std::string shown = base::redact_url(answer);
  EXPECT_EQ(logged("web-process-lost"),
            (std::vector<fw::Json>{{{"attempt", 1},
                                    {"reason", "exceeded the memory limit"},
                                    {"url", shown},
                                    {"view", kLabel}}}));
  EXPECT_EQ(logged("web-process-recovered"),
            (std::vector<fw::Json>{{{"attempt", 1},
                                    {"reason", "exceeded the memory limit"},
                                    {"url", shown},
                                    {"view", kLabel}}}));
  EXPECT_TRUE(logged("web-process-gave-up").empty());
}

TEST_F(LostProcessTest, TheAddressLoadedIsTheOneThePageShowed) {
  const std::string a = "https://portal.test/case/7";
  const std::string b = "https://portal.test/submit";
  struct Case {
    const char* what;
    std::vector<std::pair<fw::PageLoadStage, std::string>> before;
    std::string at_end;  // the view's address when the process ends
    std::string loaded;
  };
  using S = fw::PageLoadStage;
  const Case cases[] = {
      {"a settled page", {{S::Started, a}, {S::Committed, a}, {S::Finished, a}}, a, a},
      {"a page that moved within its document",
       {{S::Started, a}, {S::Committed, a}, {S::Finished, a}},
       a + "?step=2",
       a + "?step=2"},
      {"committed, not finished", {{S::Started, a}, {S::Committed, a}}, a, a},
      {"a form on its way out",
       {{S::Started, a}, {S::Committed, a}, {S::Finished, a}, {S::Started, b}},
       b,
       a},
      {"a load that failed",
       {{S::Started, a}, {S::Committed, a}, {S::Finished, a}, {S::Started, b}, {S::Failed, b}},
       b,
       a},
      {"a first link on its way", {{S::Started, a}}, a, kHome},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(make_view("case-" + std::to_string(++n)));
    for (const auto& [stage, url] : c.before) tell(stage, url);
    const std::size_t before = view_->loads().size();
    tell(S::ProcessEnded, c.at_end, "crashed");
    ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s));
    ASSERT_NO_FATAL_FAILURE(pass(base::lost_process_pause(0)));
    EXPECT_EQ(loaded_since(before), std::vector<std::string>{c.loaded});
  }
}

TEST_F(LostProcessTest, AProcessThatDiesOnEveryLoadIsGivenUpAfterTheBound) {
  ASSERT_EQ(base::kProcessRecoveries, 3);
  ASSERT_EQ(base::kProcessRecoveryWindow, 60s);
  const std::size_t start = view_->loads().size();
  // Losses at 0, 1 and 3 s, each reload after its pause (done by 7 s).
  for (std::size_t i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(end_and_wait(i));
  EXPECT_EQ(loaded_since(start), std::vector<std::string>(3, kHome));
  EXPECT_TRUE(logged("web-process-gave-up").empty());

  // The fourth within the window of the first: no load, and the give-up
  // told once.
  ASSERT_NO_FATAL_FAILURE(pass(59999ms - 7s));
  end();
  EXPECT_EQ(app_->running_threads(), 0u) << "a reload waits for a view given up";
  EXPECT_EQ(loaded_since(start).size(), 3u);
  const std::string shown = base::redact_url(kHome);
  EXPECT_EQ(logged("web-process-gave-up"), (std::vector<fw::Json>{{{"reason", "crashed"},
                                                                   {"recoveries", 3},
                                                                   {"url", shown},
                                                                   {"view", kLabel},
                                                                   {"window_s", 60}}}));
  EXPECT_EQ(logged("web-process-lost").back()["attempt"], 4);

  // Once the first loss is a window behind, the view is tried again.
  ASSERT_NO_FATAL_FAILURE(pass(1ms));
  ASSERT_NO_FATAL_FAILURE(end_and_wait(2));
  EXPECT_EQ(loaded_since(start).size(), 4u);
  EXPECT_EQ(logged("web-process-lost").back()["attempt"], 3);
  EXPECT_EQ(logged("web-process-recovered").size(), 4u);
}

TEST_F(LostProcessTest, EachReloadWaitsLongerThanTheOneBefore) {
  // No sooner than a second after the loss, doubling with each loss in a row.
  const std::chrono::milliseconds pauses[] = {1000ms, 2000ms, 4000ms};
  const std::size_t start = view_->loads().size();
  for (std::size_t i = 0; i < std::size(pauses); ++i) {
    SCOPED_TRACE(i);
    const std::int64_t lost_at = clock_.steady_ms();
    ASSERT_NO_FATAL_FAILURE(end());
    ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s));
    clock_.advance(pauses[i] - 1ms);
    EXPECT_FALSE(app_->pump_until([&] { return loaded_since(start).size() > i; }, 200ms))
        << "reloaded before its pause";
    ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s));
    ASSERT_NO_FATAL_FAILURE(pass(1ms));
    ASSERT_EQ(loaded_since(start).size(), i + 1);
    EXPECT_EQ(clock_.steady_ms() - lost_at, pauses[i].count());
  }
}

TEST_F(LostProcessTest, ALoadAskedDuringThePauseStandsForTheReload) {
  const std::string other = "https://portal.test/other";
  const std::size_t start = view_->loads().size();
  ASSERT_NO_FATAL_FAILURE(end());
  ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s));
  // The agent reloads by hand before the shell's turn.
  ASSERT_TRUE(view_->load(other).ok());
  app_->pump();
  ASSERT_NO_FATAL_FAILURE(pass(base::lost_process_pause(0)));
  EXPECT_EQ(loaded_since(start), std::vector<std::string>{other});
  EXPECT_TRUE(logged("web-process-recovered").empty());
}

TEST_F(LostProcessTest, ARecoveryWhoseLoadFailsIsTold) {
  bool refuse = false;
  ASSERT_NO_FATAL_FAILURE(
      make_view("refusing", [&](fw::Webview&, const fw::NavigationRequest&) { return !refuse; }));
  refuse = true;
  end_and_wait(0);
  // The engine failing the load the process took with it is not the
  // recovery's failure; the recovery's own load is.
  tell(fw::PageLoadStage::Failed, "https://portal.test/old", "interrupted");
  EXPECT_TRUE(logged("web-process-recover-failed").empty());
  tell(fw::PageLoadStage::Failed, kHome, "the server is gone");
  EXPECT_EQ(logged("web-process-recover-failed"),
            (std::vector<fw::Json>{{{"error", "the server is gone"},
                                    {"reason", "crashed"},
                                    {"url", base::redact_url(kHome)},
                                    {"view", "refusing"}}}));
  tell(fw::PageLoadStage::Committed, kHome);
  EXPECT_TRUE(logged("web-process-recovered").empty());
}

TEST_F(LostProcessTest, AViewClosedBeforeItsRecoveryIsLeftClosed) {
  const std::size_t before = view_->loads().size();
  ASSERT_TRUE(app_->end_web_process(kLabel, "crashed").ok());
  ASSERT_TRUE(view_->close().ok());
  app_->pump();
  ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s));
  ASSERT_NO_FATAL_FAILURE(pass(base::lost_process_pause(0)));
  EXPECT_EQ(view_->loads().size(), before);
  EXPECT_TRUE(logged("web-process-recovered").empty());
}

}  // namespace
