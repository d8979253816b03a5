/*
 * Picks the display from three environment variables and words the lines that tell the user about
 * it. It opens no display itself, so the Wayland text is prepared in advance for a caller whose X
 * display fails.
 */
#include "framework/display_choice.h"

#include "framework/env.h"

namespace fw {

std::string no_x_display_text() {
  return "the shell's window is not on an X display (none could be opened when it started), so "
         "trusted input cannot reach it";
}

DisplayChoice choose_display() {
  const auto display = env_get("DISPLAY");
  if (!display || display->empty())
    return {false,
            "no X display (DISPLAY is not set): the window opens where GTK can, and "
            "trusted input refuses every plan"};
  DisplayChoice out;
  const auto asked = env_get("GDK_BACKEND");
  // Only the exact value x11 passes silently; a list such as "wayland,x11" gets the notice too.
  if (asked && *asked != "x11")
    out.notice = "GDK_BACKEND=" + *asked + " passed over: the window opens on the X display " +
                 *display + ", where trusted input reaches it";
  if (const auto wayland = env_get("WAYLAND_DISPLAY"); wayland && !wayland->empty())
    out.wayland_fallback = "the X display " + *display +
                           " cannot be opened: the window opens on Wayland, and trusted input "
                           "refuses every plan";
  return out;
}

}  // namespace fw
