// A dock tab whose web process ends is loaded again in place, at the address
// it showed and as a fresh load, after a pause, without touching the dock's
// state; a tab that loses its process on every load is given up after the
// bound, shown to the cockpit as errored, and built anew by its next open.
#include "dock_fixture.h"

#include "base/lost_process.h"
#include "base/scrub.h"
#include "dock/snapshot.h"
#include "dock/tabs.h"
#include "dock/watch.h"

namespace dock_test {
namespace {

struct LostTabCase {
  const char* id;
  const char* tab;
  const char* label;
};
const LostTabCase kLostTabs[] = {
    {"fg", "portal", "carrier_fg"},
    {"fg", "doc", "carrier_fg:doc"},
    {"moo", "winflex", "carrier_moo:winflex"},
};

class DockLostProcessTest : public DockTest {
 protected:
  void SetUp() override {
    DockTest::SetUp();
    make_app();
    set_home("fg", kFgHome);
  }
  // The tab built and shown, signed in as the watcher sees it.
  std::shared_ptr<fw::HeadlessWebview> open(const LostTabCase& c) {
    EXPECT_TRUE(dock::ensure_tab(*app_, c.id, c.tab, std::nullopt));
    app_->pump();
    dock::open_carrier(*app_, c.id, false);
    EXPECT_TRUE(dock::switch_tab(*app_, c.id, c.tab, std::nullopt));
    app_->pump();
    return app_->headless_webview(c.label);
  }
  std::string dock_json() { return to_json(dock::snapshot(*app_)).dump(); }
  fw::Json dock_state() { return to_json(dock::snapshot(*app_)); }
  // The tab's process ends; with `nth`, the pause before the nth reload in
  // a row is passed and the reload has had its turn.
  void lose(const std::string& label, std::optional<std::size_t> nth) {
    auto view = app_->headless_webview(label);
    ASSERT_TRUE(view);
    const std::size_t loads = view->loads().size();
    ASSERT_TRUE(app_->end_web_process(label, "crashed").ok());
    app_->pump();
    if (!nth) return;
    ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s)) << "no reload waits its pause";
    clock_.advance(base::lost_process_pause(*nth));
    ASSERT_TRUE(app_->pump_until([&] { return view->loads().size() > loads; }, 3s))
        << "the tab was not loaded again after its pause";
    app_->pump();
  }
  // The tab's page reports that it is ready, as the reporter script does.
  void arrive(const std::string& label, const std::string& href) {
    dock::carrier_page_impl(
        *app_, label, dock::PageInfo{href, "T", false, true, std::nullopt, std::nullopt, false});
    app_->pump();
  }
};

TEST_F(DockLostProcessTest, ATabComesBackInPlaceOnItsAddressAndTheFormIsNotSentAgain) {
  for (const auto& c : kLostTabs) {
    SCOPED_TRACE(c.label);
    make_app();
    auto view = open(c);
    ASSERT_TRUE(view);
    // The page is the answer of an application form on the tab's own site.
    const std::string home = view->url();
    const std::string answer = home + (home.find('?') == std::string::npos ? "?" : "&") + "case=7";
    auto went = app_->navigate(c.label, answer, fw::NavigationType::FormSubmit);
    ASSERT_TRUE(went.ok() && *went);
    app_->pump();
    dock::set_status(*app_, c.id, "in");
    for (int i = 0; i < 3; ++i) dock::watch_pass(*app_);
    const std::string before = dock_json();
    const std::size_t built = logged("dock-created").size();
    const std::size_t loads = view->loads().size();

    ASSERT_NO_FATAL_FAILURE(lose(c.label, 0));
    dock::watch_pass(*app_);

    EXPECT_EQ(app_->headless_webview(c.label), view) << "the tab was rebuilt";
    EXPECT_FALSE(view->closed());
    const auto after = view->loads();
    ASSERT_EQ(after.size(), loads + 1);
    EXPECT_EQ(after.back().url, answer);
    EXPECT_EQ(after.back().type, fw::NavigationType::Other);
    EXPECT_EQ(logged("dock-created").size(), built);
    EXPECT_EQ(dock_json(), before);
    EXPECT_EQ(state().DOCK.lock()->statuses.at(c.id), "in");
    const fw::Json lost = logged("web-process-lost").back();
    EXPECT_EQ(lost, (fw::Json{{"attempt", 1},
                              {"reason", "crashed"},
                              {"url", base::redact_url(answer)},
                              {"view", c.label}}));
    EXPECT_EQ(logged("web-process-recovered").back()["view"], c.label);
  }
}

TEST_F(DockLostProcessTest, ATabThatLosesItsProcessOnEveryLoadIsGivenUp) {
  const LostTabCase& c = kLostTabs[0];
  auto view = open(c);
  ASSERT_TRUE(view);
  const std::size_t loads = view->loads().size();
  for (int i = 0; i < base::kProcessRecoveries + 2; ++i) {
    const bool reloads = i < base::kProcessRecoveries;
    ASSERT_NO_FATAL_FAILURE(lose(c.label, reloads ? std::optional<std::size_t>(i) : std::nullopt));
    clock_.advance(2s);
  }
  EXPECT_EQ(view->loads().size(), loads + base::kProcessRecoveries);
  ASSERT_EQ(logged("web-process-gave-up").size(), 2u);
  EXPECT_EQ(logged("web-process-gave-up").front()["view"], c.label);
  EXPECT_EQ(app_->headless_webview(c.label), view);
}

// The roads by which the cockpit (or the agent's keys) comes back to a tab.
struct ReopenCase {
  const char* what;
  std::function<void(fw::App&)> reopen;
  bool home;  // built at home, not on what the tab showed
};

TEST_F(DockLostProcessTest, AGivenUpTabThatShowsAPageAgainIsNoLongerGivenUp) {
  const LostTabCase& c = kLostTabs[0];
  auto view = open(c);
  ASSERT_TRUE(view);
  for (std::size_t i = 0; i < base::kProcessRecoveries; ++i)
    ASSERT_NO_FATAL_FAILURE(lose(c.label, i));
  ASSERT_NO_FATAL_FAILURE(lose(c.label, std::nullopt));
  ASSERT_TRUE(dock_state()["errored"].contains("fg"));
  // A road that loads the view itself (the F&G sign-in's) brings a page.
  auto went = app_->navigate(c.label, std::string(kFgHome) + "?again=1");
  ASSERT_TRUE(went.ok() && *went);
  app_->pump();
  EXPECT_FALSE(dock_state()["errored"].contains("fg"));
  EXPECT_FALSE(dock::tab_given_up(*app_, "fg"));
  dock::open_carrier(*app_, "fg", false);
  EXPECT_EQ(app_->headless_webview(c.label), view) << "a view showing its page was rebuilt";
}

TEST_F(DockLostProcessTest, ATabGivenUpIsShownErroredAndItsNextOpenBuildsItAnew) {
  const std::string page = std::string(kFgHome) + "?case=7";
  const ReopenCase cases[] = {
      {"carrier_open", [](fw::App& a) { dock::open_carrier(a, "fg", false); }, false},
      {"carrier_focus", [](fw::App& a) { dock::open_carrier(a, "fg", true); }, false},
      {"carrier_tab", [](fw::App& a) { (void)dock::carrier_tab(a, "fg", "portal"); }, false},
      {"carrier_nav reload", [](fw::App& a) { dock::carrier_navigate(a, "reload"); }, false},
      {"carrier_nav back", [](fw::App& a) { dock::carrier_navigate(a, "back"); }, false},
      {"carrier_nav home", [](fw::App& a) { dock::carrier_navigate(a, "home"); }, true},
      {"the reload key", [](fw::App& a) { dock::reload_active_dock(a); }, false},
  };
  const LostTabCase& c = kLostTabs[0];
  for (const auto& rc : cases) {
    SCOPED_TRACE(rc.what);
    make_app();
    set_home("fg", kFgHome);
    auto view = open(c);
    ASSERT_TRUE(view);
    auto went = app_->navigate(c.label, page);
    ASSERT_TRUE(went.ok() && *went);
    ASSERT_NO_FATAL_FAILURE(arrive(c.label, page));
    ASSERT_EQ(dock_state()["arrived"], fw::Json::array({"fg"}));
    // The log is the test's, across the cases.
    const std::size_t gave_up = logged("web-process-gave-up").size();
    const std::size_t rebuilt = logged("dock-given-up-rebuild").size();

    // Lost on every load until the shell gives it up.
    for (std::size_t i = 0; i < base::kProcessRecoveries; ++i) {
      ASSERT_NO_FATAL_FAILURE(lose(c.label, i));
      ASSERT_NO_FATAL_FAILURE(arrive(c.label, page));
    }
    const std::size_t emitted = app_->events("cockpit").size();
    ASSERT_NO_FATAL_FAILURE(lose(c.label, std::nullopt));
    ASSERT_EQ(logged("web-process-gave-up").size(), gave_up + 1);
    // Told at once, and the watcher's sightings of the old address keep it.
    const auto events = app_->events("cockpit");
    ASSERT_GT(events.size(), emitted) << "no dock event told the give-up";
    EXPECT_EQ(events.back().name, "dock");
    for (int i = 0; i < 3; ++i) dock::watch_pass(*app_);
    const fw::Json dock = dock_state();
    EXPECT_EQ(dock["live"], fw::Json::array({"fg"}));
    EXPECT_EQ(dock["arrived"], fw::Json::array());
    ASSERT_TRUE(dock["errored"].contains("fg")) << dock.dump();
    EXPECT_EQ(dock["errored"]["fg"]["kind"], "web_process_gave_up");
    EXPECT_EQ(dock["errored"]["fg"]["url"], base::redact_url(page));
    EXPECT_EQ(dock["errored"]["fg"]["recovering"], false);
    EXPECT_EQ(dock["tabs"]["fg"][0]["errored"], true);
    EXPECT_EQ(dock["tabs"]["fg"][0]["arrived"], false);
    EXPECT_EQ(app_->headless_webview(c.label), view) << "left as it is until asked";

    // The next visit builds it anew, on a fresh budget.
    rc.reopen(*app_);
    app_->pump();
    // What the visit started of its own (a pop's net) runs out first.
    ASSERT_TRUE(app_->pump_until(
        [&] {
          clock_.advance(100ms);
          return app_->running_threads() == 0;
        },
        3s));
    auto fresh = app_->headless_webview(c.label);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, view) << "the given-up view was not built anew";
    EXPECT_TRUE(view->closed());
    EXPECT_EQ(fresh->url(), rc.home ? std::string(kFgHome) : page);
    EXPECT_EQ(logged("dock-given-up-rebuild").size(), rebuilt + 1);
    EXPECT_FALSE(dock_state()["errored"].contains("fg"));
    ASSERT_NO_FATAL_FAILURE(arrive(c.label, fresh->url()));
    EXPECT_EQ(dock_state()["arrived"], fw::Json::array({"fg"}));
    const std::size_t loads = fresh->loads().size();
    for (std::size_t i = 0; i < base::kProcessRecoveries; ++i)
      ASSERT_NO_FATAL_FAILURE(lose(c.label, i));
    EXPECT_EQ(fresh->loads().size(), loads + base::kProcessRecoveries);
    EXPECT_EQ(logged("web-process-gave-up").size(), gave_up + 1) << "the old budget was kept";
  }
}

}  // namespace
}  // namespace dock_test
