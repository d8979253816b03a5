#pragma once
// Native input into our own windows, for trusted input. Two roads:
// - the widget road: a button event built by the toolkit and handed straight
//   to one webview's own widget; the pointer does not move and no other
//   window can receive it;
// - the system road: input posted through the display server's test
//   extension at a screen point, as a real mouse and keyboard would send it
//   (it reaches whatever window is at that point or has the focus).
//
// Threading: the NativeInput calls marked "main thread" run there; a
// SystemInput session belongs to the one worker thread that opened it.

#include "framework/result.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace fw {

class Webview;
class Window;
struct PhysicalPosition;

// What a widget click saw.
struct WidgetClick {
  std::int64_t window_id = 0;  // the native id of the top-level window holding the view
  // The point in that window's content area, logical pixels from its top-left
  // corner; set when a hit test was asked.
  double at_x = 0, at_y = 0;
  // Whether the widget found at the point is the view or lies inside it;
  // none when no hit test was asked or the window has no content.
  std::optional<bool> hit_inside;
  std::optional<std::string> hit_class;  // the found widget's type name
};

// One session on the system input, opened by the worker that posts a plan.
// Each call sends one event and returns once it is on its way to the server.
class SystemInput {
 public:
  virtual ~SystemInput() = default;
  // Physical screen pixels.
  virtual Status move(double x, double y) = 0;
  // The left button.
  virtual Status button(bool down) = 0;
  // A key by its X keysym.
  virtual Status key(std::uint32_t keysym, bool down) = 0;
  // One character as the keyboard would type it; any Unicode scalar value,
  // also one the current keyboard map has no key for: such a character is
  // lent a spare key of its own, which stays lent until give_back_keys or
  // the session's end, since the UI reads the map only when it translates
  // the press, however late that is.
  virtual Status character(char32_t c, bool down) = 0;
  // Returns once the display server has taken every event sent so far and
  // passed it on to the windows.
  virtual Status sync() = 0;
  // Whether typing `c` needs a key now lent to another character (every
  // spare key is lent): give_back_keys first, once the UI has taken every
  // press made with them.
  virtual bool needs_lent_key(char32_t c) = 0;
  // Every lent key goes back to typing nothing.
  virtual void give_back_keys() = 0;
};

class NativeInput {
 public:
  virtual ~NativeInput() = default;
  // Main thread. A left-button press (down) or release at (x, y) in the
  // view's own coordinates (logical pixels from its top-left corner),
  // delivered to the view's widget alone. With `hit_test` the answer also
  // tells what lies at that point of the window, looked up before the event
  // is delivered.
  virtual Result<WidgetClick> widget_button(Webview& view, bool down, double x, double y,
                                            bool hit_test) = 0;
  // Main thread. The native id of the top-level window holding the view.
  virtual std::optional<std::int64_t> window_id(Webview& view) = 0;
  // Main thread. Whether the window is the active one and has the keyboard.
  virtual bool window_active(Window& window) = 0;
  // Main thread. Whether the keyboard focus inside the view's top-level
  // window is the view itself, so typed keys reach it and nothing else.
  virtual bool keyboard_focus_in(Webview& view) = 0;
  // Main thread. The screen position of the window's content area (below
  // any title bar), in physical pixels.
  virtual Result<PhysicalPosition> content_origin(Window& window) = 0;
  // Main thread. Reads every event the display server has sent the UI so
  // far (one round trip) and counts those the toolkit has not dispatched
  // yet; 0 once every one of them has reached its widget.
  virtual std::size_t input_backlog() = 0;
  // Any thread. A session on the system input; an error when the display
  // has no test extension.
  virtual Result<std::unique_ptr<SystemInput>> open_system_input() = 0;
  // Any thread. Why no road of this input reaches the windows (they are on a
  // display it cannot post to); none when they can be reached.
  virtual std::optional<std::string> unreachable() const { return std::nullopt; }
};

// The input of a backend that has none: every call answers an error.
NativeInput& no_native_input();

}  // namespace fw
