// The one assembly of the application: whoever makes it, it has the shell's
// command table and handlers, what its maker gave it, and the shell's setup
// only where the maker asked for the start-up.

#include "shell/assembly.h"
#include "framework/clock.h"
#include "framework/headless/headless_app.h"
#include "shell/menu.h"
#include "shell/second_launch.h"
#include "shell/window_events.h"
#include "unit/framework/test_grants.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

// Checks the application description that shell::assemble_app builds, first as plain data and then
// in a running headless app. The first two tests read the returned spec: the maker's values must
// come through unchanged, and the shell's handlers must be in place whether or not a start-up was
// asked for. The last one creates an app from such a spec, gives it a window and a cockpit view,
// and sends commands through that view to see the command table answer.
TEST(Assembly, WhatTheMakerGivesIsWhatTheApplicationHas) {
  const fw::ManualClock clock;
  auto grants = fw::testing::build_table({{{"main"}, {"cockpit"}, {"https://c.test"}, {"x"}}});
  auto assets = std::make_shared<const fw::Assets>();
  fw::RuntimeSizes runtime;
  // The two sizes differ, so a mix-up between the fields would show.
  runtime.task_threads = 3;
  runtime.main_queue = 17;
  const fw::AppSpec made = shell::assemble_app({
      .info = {"Zav Helmora Staging", "0.1.89-11", "com.orvanel.helmora.desktop.staging"},
      .grants = grants,
      .assets = assets,
      .data_dir = "/d/webdata",
      .runtime = runtime,
      .clock = &clock,
  });
  EXPECT_EQ(made.info.name, "Zav Helmora Staging");
  EXPECT_EQ(made.info.version, "0.1.89-11");
  EXPECT_EQ(made.info.identifier, "com.orvanel.helmora.desktop.staging");
  EXPECT_EQ(made.grants, grants);
  // Compares pointers: the spec must hold this very object, not an equal copy.
  EXPECT_EQ(made.assets, assets);
  EXPECT_EQ(made.data_dir, "/d/webdata");
  EXPECT_EQ(made.runtime.task_threads, 3U);
  EXPECT_EQ(made.runtime.main_queue, 17U);
  EXPECT_EQ(made.clock, &clock);
}

TEST(Assembly, EveryApplicationHasTheShellsHandlersAndOnlyTheStartingOneItsSetup) {
  using WindowHook = void (*)(fw::App&, fw::Window&, const fw::WindowEvent&);
  using MenuHook = void (*)(fw::App&, const std::string&);
  using LaunchHook = void (*)(fw::App&, const std::vector<std::string>&, const std::string&);
  // Both values run through the same checks; only the expectation on setup changes with the flag.
  for (const bool starts_up : {false, true}) {
    SCOPED_TRACE(starts_up ? "the running shell" : "a test's application");
    const fw::AppSpec made = shell::assemble_app({.info = {"n", "1", "i"}, .starts_up = starts_up});
    EXPECT_TRUE(made.commands);
    // target() gives a pointer only when the stored callable has exactly this function pointer
    // type. A handler wrapped in a lambda would yield null even if it called the same function, so
    // the null check must stop the test before the dereference below.
    ASSERT_NE(made.window_events.target<WindowHook>(), nullptr);
    EXPECT_EQ(*made.window_events.target<WindowHook>(), &shell::on_window_event);
    ASSERT_NE(made.menu.target<MenuHook>(), nullptr);
    EXPECT_EQ(*made.menu.target<MenuHook>(), &shell::on_menu);
    ASSERT_NE(made.second_launch.target<LaunchHook>(), nullptr);
    EXPECT_EQ(*made.second_launch.target<LaunchHook>(), &shell::on_second_launch);
    EXPECT_EQ(static_cast<bool>(made.setup), starts_up);
  }
}

// The command table is the shell's: a command of the shell is answered from
// the local page, and a name it does not have is refused.
TEST(Assembly, TheCommandTableIsTheShells) {
  // Without starts_up the spec carries no setup, so the test makes the window and the view itself.
  auto app = fw::HeadlessApp::create(shell::assemble_app({.info = {"n", "1", "i"}}));
  ASSERT_TRUE(app->create_window({.label = "main", .title = "t", .width = 800, .height = 600}));
  fw::WebviewOptions o;
  o.label = "cockpit";
  o.url = fw::local_url("cockpit.html");
  ASSERT_TRUE(app->window("main")->add_webview(std::move(o)));
  app->pump();
  auto known = app->invoke("cockpit", "dock_state", fw::Json::object());
  // The answer may come only while the main loop runs, so the result is read after one has
  // arrived, or the test stops after 5 s.
  ASSERT_TRUE(app->pump_until([&] { return known.answers() > 0; }, 5s));
  EXPECT_TRUE(known.ok()) << known.error();
  auto unknown = app->invoke("cockpit", "no_such_command", fw::Json::object());
  // Waiting here as well makes the failure below a delivered refusal, not a call still pending.
  ASSERT_TRUE(app->pump_until([&] { return unknown.answers() > 0; }, 5s));
  EXPECT_FALSE(unknown.ok());
  // The app is told to exit and its threads are stopped while the test still holds it.
  app->exit(0);
  (void)app->stop_threads();
}

}  // namespace
