// Building dock tabs on the headless backend, with the application's clock
// driven by the test.
#include "dock_fixture.h"

#include "support/eventually.h"

namespace dock_test {
namespace {

class DockTabsTest : public DockTest {};

TEST_F(DockTabsTest, ANewTabIsBuiltParkedAtTheDefaultDockSize) {
  struct Case {
    double width, height;
    fw::Rect want;
  };
  // Window inner sizes in points; the default dock width is the window less
  // 40 % of it (at least 320) and 24, at least 320; the height is the window
  // less 122, at least 240.
  const Case cases[] = {
      {1600, 1000, {1632, 28, 936, 878}},
      {700, 1000, {732, 28, 356, 878}},
      {600, 1000, {632, 28, 320, 878}},
      {1600, 300, {1632, 28, 936, 240}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    make_app(c.width, c.height);
    ASSERT_TRUE(dock::ensure_tab(*app_, "amer", "portal", std::nullopt));
    EXPECT_EQ(app_->headless_webview("carrier_amer")->options().bounds, c.want);
    app_->exit(0);
  }
}

TEST_F(DockTabsTest, TheBuilderLoadsTheHomeForAnUnparsableAddressAndLogsTheTextGiven) {
  make_app();
  set_home("amer", "https://agent.americo.test/home");
  ASSERT_TRUE(dock::ensure_tab(*app_, "amer", "doc", std::string("::not an address")));
  app_->pump();
  auto view = app_->headless_webview("carrier_amer:doc");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->url(), "https://agent.americo.test/home");
  EXPECT_EQ(logged("dock-created"), (std::vector<fw::Json>{{{"carrier", "amer"},
                                                            {"label", "carrier_amer:doc"},
                                                            {"tab", "doc"},
                                                            {"url", "::not an address"}}}));
  {
    auto d = state().DOCK.lock();
    EXPECT_EQ(d->live, (std::vector<std::string>{"amer"}));
    EXPECT_EQ(d->tabs.at("amer"), (std::vector<std::string>{"doc"}));
    EXPECT_TRUE(d->building.empty());
  }
  // An existing tab is re-registered, never navigated.
  state().DOCK.lock()->tabs.clear();
  ASSERT_TRUE(dock::ensure_tab(*app_, "amer", "doc", std::string("https://elsewhere.test/")));
  app_->pump();
  EXPECT_EQ(view->url(), "https://agent.americo.test/home");
  EXPECT_EQ(state().DOCK.lock()->tabs.at("amer"), (std::vector<std::string>{"doc"}));
  EXPECT_EQ(logged("dock-created").size(), 1u);
}

TEST_F(DockTabsTest, ASecondBuildOfTheSameTabAnswersFalseAtOnce) {
  make_app();
  std::atomic<bool> done{false};
  bool built = false;
  // A build from another thread waits for the main loop, which the test
  // holds still while it asks for the same tab.
  std::thread builder([&] {
    built = dock::ensure_tab(*app_, "ib", "portal", std::nullopt);
    done = true;
  });
  test_support::eventually([&] { return state().DOCK.lock()->building.contains("ib"); }, 3s);
  EXPECT_FALSE(dock::ensure_tab(*app_, "ib", "portal", std::nullopt));
  EXPECT_TRUE(app_->pump_until([&] { return done.load(); }, 3s));
  builder.join();
  EXPECT_TRUE(built);
  EXPECT_EQ(logged("dock-created").size(), 1u);
  EXPECT_TRUE(state().DOCK.lock()->building.empty());
}

TEST_F(DockTabsTest, OnlyExactlyOneTurnsTheDownloadHandlerOff) {
  make_app();
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"1", false}, {" 1", true}, {"true", true}, {"", true}};
  for (const auto& [value, handled] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    if (value)
      env_->set("ZAV_DOCKDL_OFF", *value);
    else
      env_->unset("ZAV_DOCKDL_OFF");
    if (auto old = app_->webview("carrier_ib")) (void)old->close();
    app_->pump();
    ASSERT_TRUE(dock::ensure_tab(*app_, "ib", "portal", std::nullopt));
    EXPECT_EQ(static_cast<bool>(app_->headless_webview("carrier_ib")->options().on_download),
              handled);
  }
}

TEST_F(DockTabsTest, TheCloseDuringBuildModeClosesAnotherLivePortalBehindTheRegistry) {
  make_app();
  env_->set("SIMULATE_CLOSE_DURING_BUILD", " soon ");
  // With no other carrier live there is nothing to close.
  ASSERT_TRUE(dock::ensure_tab(*app_, "fg", "portal", std::nullopt));
  EXPECT_EQ(clock_.sleepers(), 0);

  ASSERT_TRUE(dock::ensure_tab(*app_, "moo", "portal", std::nullopt));
  ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s));
  clock_.advance(40ms);
  ASSERT_TRUE(app_->pump_until([&] { return !app_->webview("carrier_fg"); }, 3s));
  EXPECT_EQ(
      logged("webview-gate"),
      (std::vector<fw::Json>{{{"act", "simulated-close"}, {"closing", "fg"}, {"mode", " soon "}}}));
  EXPECT_TRUE(app_->webview("carrier_moo"));
  EXPECT_EQ(state().DOCK.lock()->live, (std::vector<std::string>{"fg", "moo"}))
      << "the registry is not told";
}

// Under SIMULATE_EXCLUSIVE_CARRIER one portal serves every carrier: an open
// that takes it from another carrier points it at the opened one's home,
// forgets every noted address and the opened carrier's streaks, once the
// portal is ensured and `dock-active` is written.
TEST_F(DockTabsTest, TheSharedPortalChangesHandsAfterTheOpenIsWritten) {
  env_->set("SIMULATE_EXCLUSIVE_CARRIER", "1");
  make_app();
  auto note = [this] {
    auto d = state().DOCK.lock();
    d->urls = {{"nationallife", "https://www.nationallife-agents.test/x"}, {"moo:doc", "x"}};
    d->in_streak["fg"] = 2;
    d->out_streak["fg"] = 3;
    d->in_streak["moo"] = 1;
  };
  dock::open_carrier(*app_, "nationallife", false);
  app_->pump();
  auto shared = app_->headless_webview("carrier_shared");
  ASSERT_TRUE(shared);
  const auto first = shared->page_generation();
  note();
  dock::open_carrier(*app_, "fg", false);
  app_->pump();
  EXPECT_EQ(shared->url(), dock::carrier_home_url("fg"));
  EXPECT_EQ(shared->page_generation(), first + 1);
  {
    auto d = state().DOCK.lock();
    EXPECT_TRUE(d->urls.empty());
    EXPECT_FALSE(d->in_streak.contains("fg") || d->out_streak.contains("fg"));
    EXPECT_TRUE(d->in_streak.contains("moo")) << "only the opened carrier's streaks go";
    EXPECT_EQ(d->live, (std::vector<std::string>{"fg"}));
  }
  EXPECT_EQ(slurp(data_dir() / "dock-active"), "fg");

  // Opened again by the carrier that holds it: nothing moves.
  note();
  dock::open_carrier(*app_, "fg", false);
  app_->pump();
  EXPECT_EQ(shared->page_generation(), first + 1);
  EXPECT_EQ(state().DOCK.lock()->urls.size(), 2u);

  // A portal gone behind the registry's back: ensure_tab builds it anew, and
  // the hand-over that follows reaches the portal so built.
  ASSERT_TRUE(shared->close());
  app_->pump();
  dock::open_carrier(*app_, "amer", false);
  app_->pump();
  auto rebuilt = app_->headless_webview("carrier_shared");
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->url(), dock::carrier_home_url("amer"));
  EXPECT_EQ(rebuilt->page_generation(), 2u) << "built at the home, then pointed at it";
  EXPECT_TRUE(state().DOCK.lock()->urls.empty());
}

}  // namespace
}  // namespace dock_test
