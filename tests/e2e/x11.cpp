/*
 * Gives the tests their view of the X screen by running command-line tools and reading what they
 * print. Window listings and geometry come from xwininfo's text, scanned line by line, and the id
 * strings found there are what the other calls take to name a window. Closing a window talks to
 * the X server through Xlib instead, on a connection opened and shut within the call. A tool that
 * exits non-zero becomes an error carrying its stderr.
 */
#include "x11.h"

#include "process.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace e2e {

std::vector<XWindow> parse_windows(std::string_view listing) {
  // Lines look like:   0x1a00007 "Zav Helmora STAGING": ("zav-desktop" "Zav-desktop")  1280x800+0+0
  // +0+0 and unnamed ones:  0x1a00001 (has no name): ()  1x1+-1+-1  +-1+-1
  std::vector<XWindow> found;
  std::istringstream in{std::string(listing)};
  for (std::string line; std::getline(in, line);) {
    auto id = line.find("0x");
    if (id == std::string::npos) continue;
    auto open = line.find(' ', id);
    // An unnamed window has "(" where a title's opening quote would be, so it is left out here.
    if (open == std::string::npos || open + 1 >= line.size() || line[open + 1] != '"') continue;
    // The title ends at the first `": (` and not at the next quote, so a title with quotes in it
    // stays whole.
    auto close = line.find("\": (", open + 2);
    if (close == std::string::npos) continue;
    found.push_back({line.substr(id, open - id), line.substr(open + 2, close - open - 2)});
  }
  return found;
}

fw::Result<std::vector<XWindow>> windows(const std::string& display) {
  auto r = display.empty() ? run_tool({"xwininfo", "-root", "-tree"})
                           : run_tool({"xwininfo", "-display", display, "-root", "-tree"});
  if (!r) return fw::err(r.error());
  if (r->exit_code != 0) return fw::err("xwininfo failed: " + r->err);
  return parse_windows(r->out);
}

fw::Result<XGeometry> window_geometry(const std::string& id) {
  auto r = run_tool({"xwininfo", "-id", id});
  if (!r) return fw::err(r.error());
  if (r->exit_code != 0) return fw::err("xwininfo failed: " + r->err);
  XGeometry g;
  int found = 0;
  const std::pair<const char*, int*> fields[] = {{"Absolute upper-left X:", &g.x},
                                                 {"Absolute upper-left Y:", &g.y},
                                                 {"Width:", &g.width},
                                                 {"Height:", &g.height}};
  std::istringstream in(r->out);
  for (std::string line; std::getline(in, line);)
    for (const auto& [label, into] : fields)
      if (auto p = line.find(label); p != std::string::npos) {
        *into = std::atoi(line.c_str() + p + std::strlen(label));
        ++found;
      }
  // A label that was not found leaves its field at 0, which could pass for a real position, so any
  // count but four is an error.
  if (found != 4) return fw::err("xwininfo told no geometry: " + r->out);
  return g;
}

bool close_window(const std::string& id, const std::string& display) {
  // Base 16 takes the "0x" prefix; text that is no number gives 0, and no display is opened for
  // it.
  const unsigned long window = std::strtoul(id.c_str(), nullptr, 16);
  Display* d = window ? XOpenDisplay(display.empty() ? nullptr : display.c_str()) : nullptr;
  if (!d) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // True means the message went out, not that the window has closed: the receiving program decides
  // that, so callers wait for its exit.
  const bool sent = XSendEvent(d, window, False, NoEventMask, &ev) != 0;
  XSync(d, False);
  XCloseDisplay(d);
  return sent;
}

fw::Result<double> screenshot(const std::filesystem::path& png, const std::string& window) {
  auto shot = run_tool({"import", "-window", window, png.string()});
  if (!shot) return fw::err(shot.error());
  if (shot->exit_code != 0) return fw::err("import failed: " + shot->err);
  auto stat = run_tool({"convert", png.string(), "-format", "%[fx:standard_deviation]", "info:"});
  if (!stat) return fw::err(stat.error());
  if (stat->exit_code != 0) return fw::err("convert failed: " + stat->err);
  char* end = nullptr;
  double sd = std::strtod(stat->out.c_str(), &end);
  // strtod leaves `end` at the start when it read no number, which tells that apart from a true 0,
  // the deviation of a flat picture.
  if (end == stat->out.c_str()) return fw::err("convert printed no number: " + stat->out);
  return sd;
}

}  // namespace e2e
