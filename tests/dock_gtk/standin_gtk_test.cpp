// The F&G stand-in window in real WebKit: the page's window.open gets a live
// window object, in a hidden, unfocusable one-by-one window at the place the
// page asked for, that stays blank; and null when the window cannot be built.

#include "page_test.h"

#include "dock/routing.h"
#include "dock/state.h"
#include "framework/env.h"
#include "framework/gtk/gtk_app.h"
#include "support/files.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dock {
namespace {

using fw::Json;
using namespace std::chrono_literals;

class StandInGtkTest : public fw::gtk::test::ServedPageTest {
 protected:
  void SetUp() override {
    env_ = std::make_unique<fw::ScopedEnv>(
        std::map<std::string, std::string>{{"ZAV_EVIDENCE_DIR", evidence_.path().string()}});
    ServedPageTest::SetUp();
  }
  void TearDown() override {
    PageTest::TearDown();
    env_.reset();
  }
  std::vector<Json> logged(const std::string& kind) const {
    return test_support::logged(evidence_.path(), kind);
  }

  test_support::TempDir evidence_{"zav-standin-gtk"};
  std::unique_ptr<fw::ScopedEnv> env_;
};

TEST_F(StandInGtkTest, AnFgPageGetsALiveBlankStandInAndNullWhenItCannotBeBuilt) {
  server_.page("/portal", "<!doctype html><meta charset=utf-8><title>F&amp;G</title><p>portal");
  server_.page("/statement.pdf", "%PDF-1.4 not really");
  auto o = page_options("carrier_fg", server_.url("/portal"), {});
  o.on_new_window = [this](fw::Webview&, const fw::NewWindowRequest& req) {
    return routed_new_window_answer(*app_, "fg", "carrier_fg", req);
  };
  auto v = view(*main_, std::move(o));
  ASSERT_NE(v, nullptr);
  ASSERT_TRUE(wait_loaded(*v));
  // As allow_script_windows_mac leaves an F&G tab: windows from script.
  webkit_settings_set_javascript_can_open_windows_automatically(
      webkit_web_view_get_settings(fw::gtk::native_view(*v)), TRUE);

  const std::string label = "standin-fg-" + std::to_string(state(*app_).STAND_IN_SEQ.load());
  const auto alive = state(*app_).STAND_IN_ALIVE.load();
  auto opened = eval(*v,
                     "window.w = window.open('/statement.pdf', '', "
                     "'left=100,top=50,width=600,height=400'); !!w && !w.closed");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, true) << "the page holds a live window";
  EXPECT_EQ(state(*app_).STAND_IN_ALIVE.load(), alive + 1);
  auto sw = app_->window(label);
  ASSERT_NE(sw, nullptr);
  ASSERT_NE(app_->webview(label), nullptr);
  EXPECT_EQ(sw->is_visible().value_or(true), false);
  EXPECT_EQ(sw->inner_size().value_or({}), (fw::PhysicalSize{1, 1}));
  EXPECT_FALSE(gtk_window_get_accept_focus(GTK_WINDOW(fw::gtk::native_window(*sw))));
  EXPECT_TRUE(wait_until([&] {
    auto at = sw->outer_position();
    return at && at->x == 100 && at->y == 50;
  })) << "the place the page asked for";
  EXPECT_EQ(
      logged("new-window").front(),
      (Json{{"action", "stand-in"}, {"dock", "carrier_fg"}, {"label", label}, {"standin2", true}}));
  // WebKit's load of the address into it is refused: it stays blank.
  ASSERT_TRUE(wait_until([&] { return logged("new-window").size() >= 2; }));
  EXPECT_EQ(logged("new-window")[1]["action"], "stand-in-kept-blank");
  EXPECT_EQ(logged("new-window")[1]["label"], label);
  pump_for(300ms);
  EXPECT_NE(app_->webview(label)->url(), server_.url("/statement.pdf"));

  // A window in the way of the next label: the page gets null, the
  // framework's text is logged, and nothing is counted.
  const std::string next = "standin-fg-" + std::to_string(state(*app_).STAND_IN_SEQ.load());
  ASSERT_NE(window(next, 50, 50, false), nullptr);
  auto refused = eval(*v, "window.open('/statement.pdf') === null");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(*refused, true);
  EXPECT_EQ(logged("new-window").back(),
            (Json{{"action", "stand-in-failed"},
                  {"dock", "carrier_fg"},
                  {"error", "a window labelled " + next + " already exists"}}));
  EXPECT_EQ(state(*app_).STAND_IN_ALIVE.load(), alive + 1);
  EXPECT_EQ(app_->webview(next), nullptr);
}

}  // namespace
}  // namespace dock
