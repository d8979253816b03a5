#pragma once
// Which display the windows open on. Trusted input posts through X11's test
// extension and reads window places from the X server, and GTK, left to
// itself, opens on Wayland wherever a Wayland display is there (the default
// session of GNOME), where neither reaches the window. So the shell opens
// on X11 wherever an X display can be had, XWayland's in a Wayland session
// too, whatever GDK_BACKEND says; without one it opens where GTK can, says
// so at start, and trusted input refuses; so it does where the X display
// named cannot be opened and a Wayland one can.

#include <string>

namespace fw {

struct DisplayChoice {
  bool x11_only = true;
  // A line for standard error at start; empty when there is nothing to say.
  std::string notice;
  // Set where a Wayland display is named too: the line said when the X
  // display cannot be opened and the window opens on Wayland instead.
  std::string wayland_fallback;
};

// Reads DISPLAY, GDK_BACKEND and WAYLAND_DISPLAY through env().
DisplayChoice choose_display();

// Why trusted input refuses on a window that is not on an X display.
std::string no_x_display_text();

}  // namespace fw
