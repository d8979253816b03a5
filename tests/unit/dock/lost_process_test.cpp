// A dock tab whose web process ends is loaded again in place, at the address
// it showed and as a fresh load, after a pause, without touching the dock's
// state; a tab that loses its process on every load is given up after the
// bound.
#include "dock_fixture.h"

#include "base/lost_process.h"
#include "base/scrub.h"
#include "dock/snapshot.h"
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

}  // namespace
}  // namespace dock_test
