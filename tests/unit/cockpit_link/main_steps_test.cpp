// The cockpit link's one-shot main-thread steps on the headless backend: the cockpit
// sent to an address only when there is one to go to, a pop that counts every
// time, and a portal made sure of without taking the front.
#include "cockpit_link/services.h"
#include "dock/services.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"
#include "support/dock_internals.h"
#include "support/files.h"
#include "support/private_env.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace cockpit_link {
namespace {

namespace fs = std::filesystem;

// The cockpit's own page, whose origin the grants let listen for `dock`.
std::string cockpit_page() { return fw::local_url("cockpit.html"); }

class MainSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<fw::ScopedEnv>(test_support::make_private_env(root_));
    fresh_app();
  }
  void TearDown() override {
    end_app();
    env_.reset();
  }
  // A new application on the driven clock whose dock shows F&G.
  void fresh_app() {
    end_app();
    fw::AppSpec s;
    s.info = {"Zav Helmora Staging", "0.1.89", "com.orvanel.helmora.desktop.staging"};
    s.clock = &clock_;
    app_ = fw::HeadlessApp::create(s);
    // Its tabs come bare: the subsystems above the dock are not wired.
    EXPECT_TRUE(dock::install_neighbours(*app_, dock::Neighbours::for_tests()));
    auto d = dock::state(*app_).DOCK.lock();
    *d = dock::Dock{};
    d->active = "fg";
    d->visible = true;
  }
  // Stops the threads the dock started (the pop-nets) before the clock goes.
  void end_app() {
    if (!app_) return;
    app_->exit(0);
    EXPECT_TRUE(app_->stop_threads().empty());
    app_.reset();
  }
  // A window of `window` holding the cockpit on its page.
  void cockpit_in(const std::string& window) {
    auto w = app_->create_window({.label = window, .title = "t", .width = 1000, .height = 700});
    ASSERT_TRUE(w);
    fw::WebviewOptions o;
    o.label = "cockpit";
    o.url = cockpit_page();
    o.bounds = {0, 28, 1000, 672};
    ASSERT_TRUE((*w)->add_webview(std::move(o)));
    app_->pump();
    auto listen = app_->invoke("cockpit", "event:listen", fw::Json{{"event", "dock"}});
    app_->pump();
    ASSERT_TRUE(listen.ok()) << listen.text();
  }
  std::size_t dock_events() const {
    std::size_t n = 0;
    for (const auto& e : app_->events("cockpit")) n += e.name == "dock";
    return n;
  }

  test_support::TempDir tmp_{"zav-steps"};
  const fs::path root_ = tmp_.path();
  std::unique_ptr<fw::ScopedEnv> env_;
  fw::ManualClock clock_;
  std::shared_ptr<fw::HeadlessApp> app_;
};

TEST_F(MainSteps, TheCockpitGoesOnlyToAnAbsoluteAddressInTheMainWindow) {
  struct Case {
    const char* name;
    const char* window;
    const char* address;
    std::string lands;
  } const cases[] = {
      {"an absolute address", "main", "https://onboarding.example.test/login",
       "https://onboarding.example.test/login"},
      {"a path alone", "main", "/login", cockpit_page()},
      {"no scheme", "main", "onboarding.example.test/login", cockpit_page()},
      {"nothing", "main", "", cockpit_page()},
      {"a cockpit outside the window main", "side", "https://onboarding.example.test/login",
       cockpit_page()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_app();
    cockpit_in(c.window);
    ASSERT_TRUE(navigate_cockpit_on_main(*app_, c.address));
    app_->pump();
    EXPECT_EQ(app_->webview("cockpit")->url(), c.lands);
  }
}

TEST_F(MainSteps, EveryPopOfACarrierCountsAndAnUnknownOneChangesNothing) {
  cockpit_in("main");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pop_carrier_on_main(*app_, "moo"));
  app_->pump();
  {
    auto d = dock::state(*app_).DOCK.lock();
    EXPECT_EQ(d->active, "moo");
    EXPECT_EQ(d->pop_id, "moo");
    EXPECT_EQ(d->pop_seq, 2u);
  }
  EXPECT_TRUE(app_->webview("carrier_moo"));
  EXPECT_EQ(test_support::slurp(root_ / "data" / "dock-active"), "moo");
  const std::size_t emitted = dock_events();
  EXPECT_GE(emitted, 2u);

  ASSERT_TRUE(pop_carrier_on_main(*app_, "nobody"));
  app_->pump();
  auto d = dock::state(*app_).DOCK.lock();
  EXPECT_EQ(d->active, "moo");
  EXPECT_EQ(d->pop_seq, 2u);
  EXPECT_EQ(dock_events(), emitted);
  EXPECT_FALSE(app_->webview("carrier_nobody"));
}

TEST_F(MainSteps, AnEnsuredPortalExistsAndTheFrontStays) {
  cockpit_in("main");
  ASSERT_TRUE(ensure_portal_on_main(*app_, "moo"));
  app_->pump();
  EXPECT_TRUE(app_->webview("carrier_moo")) << "the claimed carrier's portal was not made";
  auto d = dock::state(*app_).DOCK.lock();
  EXPECT_EQ(d->active, "fg");
  EXPECT_EQ(d->pop_seq, 0u);
  EXPECT_EQ(dock_events(), 0u) << "making sure of a portal told the cockpit of a change";
}

TEST_F(MainSteps, AStepPostedAfterTheLoopEndedIsRefused) {
  cockpit_in("main");
  app_->exit(0);
  EXPECT_FALSE(navigate_cockpit_on_main(*app_, "https://onboarding.example.test/login"));
  EXPECT_FALSE(pop_carrier_on_main(*app_, "moo"));
  EXPECT_FALSE(ensure_portal_on_main(*app_, "moo"));
}

}  // namespace
}  // namespace cockpit_link
