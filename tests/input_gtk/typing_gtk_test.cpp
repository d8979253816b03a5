// Typed text on a busy machine: a plan clicks a field of a real WebKit page
// and types into it through XTest while the UI's main loop stalls 300 ms
// after each key press, as a loaded machine makes it lag behind the typing.
// Characters the keyboard map has no key for are lent spare keys, and GDK
// reads the map when it translates a press, however late: the field must
// still hold exactly the text, on both click roads, also when only two
// spare keys are free for six such characters.

#include "page_test.h"

#include "framework/gtk/gtk_app.h"
#include "framework/native_input.h"
#include "input/geometry.h"
#include "input/roads.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace input_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLabel = "carrier_fg";
// Six of its characters have no key in a US map: each needs a lent key.
constexpr const char* kText =
    "Zo\xC3\xAB M\xC3\xBCller-\xC3\x91"
    "and\xC3\xBA \xE6\x9D\xB1\xE4\xBA\xAC";

constexpr const char* kForm = R"(<!doctype html><html><body style="margin:0">
<input id="f" style="position:absolute;left:40px;top:60px;width:500px;height:32px">
</body></html>)";

// The main loop stalls after each key press the portal receives.
gboolean stall_after_press(GtkWidget*, GdkEventKey*, gpointer) {
  g_usleep(gulong{300} * 1000);
  return FALSE;
}

// Every key of the display's map that types nothing, but `keep`, gets a
// keysym of its own for the test's length, so only `keep` keys stay spare.
class SpareKeys {
 public:
  SpareKeys(Display* d, int keep) : d_(d) {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(d_, &min, &max);
    KeySym* map = XGetKeyboardMapping(d_, static_cast<KeyCode>(min), max - min + 1, &per);
    if (!map) return;
    for (int kc = min; kc <= max; ++kc) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(kc - min) * per + i] == NoSymbol;
      if (empty) empty_.push_back(static_cast<KeyCode>(kc));
    }
    XFree(map);
    total_ = static_cast<int>(empty_.size());
    if (keep < 0 || keep >= total_) {
      empty_.clear();
      return;
    }
    empty_.resize(empty_.size() - static_cast<std::size_t>(keep));
    for (KeyCode kc : empty_) {
      KeySym f[1] = {XK_F20};
      XChangeKeyboardMapping(d_, kc, 1, f, 1);
    }
    XSync(d_, False);
  }
  ~SpareKeys() {
    for (KeyCode kc : empty_) {
      KeySym none[1] = {NoSymbol};
      XChangeKeyboardMapping(d_, kc, 1, none, 1);
    }
    XSync(d_, False);
  }
  int total() const { return total_; }

 private:
  Display* d_;
  std::vector<KeyCode> empty_;
  int total_ = 0;
};

// (click road, spare keys left free: -1 for all of them)
class BusyTypingTest : public fw::gtk::test::ServedPageTest,
                       public ::testing::WithParamInterface<std::tuple<input::MacClickRoad, int>> {
};

TEST_P(BusyTypingTest, TheFieldHoldsExactlyThePlansText) {
  // Named copies, not a structured binding: clang 14 cannot capture one.
  const auto road = std::get<0>(GetParam());
  const auto keep = std::get<1>(GetParam());
  server_.page("/form", kForm);
  auto v = view(*main_, page_options(kLabel, server_.url("/form"), {}));
  ASSERT_TRUE(wait_loaded(*v));
  g_signal_connect(fw::gtk::native_view(*v), "key-press-event", G_CALLBACK(stall_after_press),
                   nullptr);

  GdkDisplay* display = gdk_display_get_default();
  ASSERT_TRUE(GDK_IS_X11_DISPLAY(display));
  Display* x = XOpenDisplay(gdk_display_get_name(display));
  ASSERT_NE(x, nullptr);
  {
    SpareKeys spares(x, keep);
    ASSERT_GE(spares.total(), 6) << "the display has too few empty keys for the test";

    // The geometry read asks the window for the keyboard, as a plan's does.
    auto geom = input::read_trust_geom(*app_, kLabel);
    ASSERT_TRUE(geom);
    ASSERT_TRUE(wait_until([&] { return app_->native_input().window_active(*main_); }))
        << "the window never took the keyboard";

    std::vector<input::TrustStep> steps(2);
    steps[0].x = 60;
    steps[0].y = 76;
    steps[0].field = true;
    steps[1].kind = input::TrustStep::Kind::Type;
    steps[1].text = kText;
    std::atomic<bool> done{false};
    input::RunOutcome out;
    std::thread worker([&] {
      out = input::cg_execute(*app_, steps, *geom, road, v, nullptr);
      done = true;
    });
    EXPECT_TRUE(wait_until([&] { return done.load(); }, 60s));
    worker.join();
    ASSERT_TRUE(out.hits) << out.error;

    const std::string expect =
        "document.getElementById('f').value === " + fw::gtk::test::js_string(kText);
    EXPECT_TRUE(wait_true(*v, expect, 30s))
        << "typed: " << js(*v, "document.getElementById('f').value").dump();
  }
  XCloseDisplay(x);
}

INSTANTIATE_TEST_SUITE_P(Roads, BusyTypingTest,
                         ::testing::Combine(::testing::Values(input::MacClickRoad::Pid,
                                                              input::MacClickRoad::NsEvent),
                                            ::testing::Values(-1, 2)),
                         [](const auto& info) {
                           return std::string(input::road_name(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) < 0 ? "AllSpareKeys" : "TwoSpareKeys");
                         });

}  // namespace
}  // namespace input_test
