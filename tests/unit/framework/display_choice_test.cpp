// The display the shell opens on: X11 wherever an X display can be had,
// whatever GDK_BACKEND asks (a Wayland session's XWayland included), and
// without one, a word at start.
#include "framework/display_choice.h"

#include "framework/env.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace fw {
namespace {

TEST(DisplayChoiceTest, X11WhereverThereIsAnXDisplay) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    bool x11_only;
    std::string notice_has;   // "" for no notice
    bool falls_back = false;  // to Wayland, where the X display cannot be opened
  } cases[] = {
      {"an X session", {{"DISPLAY", ":0"}}, true, ""},
      {"GDK_BACKEND=x11", {{"DISPLAY", ":0"}, {"GDK_BACKEND", "x11"}}, true, ""},
      {"a Wayland session with XWayland",
       {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}},
       true,
       "",
       true},
      {"GDK_BACKEND=wayland passed over",
       {{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"GDK_BACKEND", "wayland"}},
       true,
       "GDK_BACKEND=wayland passed over: the window opens on the X display :1",
       true},
      {"a list that puts Wayland first",
       {{"DISPLAY", ":1"}, {"GDK_BACKEND", "wayland,x11"}},
       true,
       "GDK_BACKEND=wayland,x11 passed over"},
      {"Wayland alone", {{"WAYLAND_DISPLAY", "wayland-0"}}, false, "no X display"},
      {"an empty DISPLAY",
       {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", "wayland-0"}},
       false,
       "no X display"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env(c.env);
    const DisplayChoice got = choose_display();
    EXPECT_EQ(got.x11_only, c.x11_only);
    if (c.notice_has.empty()) {
      EXPECT_EQ(got.notice, "");
    } else {
      EXPECT_NE(got.notice.find(c.notice_has), std::string::npos) << got.notice;
    }
    EXPECT_EQ(!got.wayland_fallback.empty(), c.falls_back) << got.wayland_fallback;
    if (c.falls_back) {
      EXPECT_EQ(got.wayland_fallback,
                "the X display :1 cannot be opened: the window opens on Wayland, and trusted "
                "input refuses every plan");
    }
    if (!c.x11_only) {
      EXPECT_NE(got.notice.find("trusted input refuses"), std::string::npos) << got.notice;
    }
  }
}

}  // namespace
}  // namespace fw
