#pragma once
// The headless native input: records every event it is asked to send, with
// switches a test flips to play a window that is not active, a view that
// takes no clicks or a display without a test extension.

#include "framework/native_input.h"
#include "framework/platform.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fw {

// One event as the backend was asked to send it.
struct SentInput {
  std::string road;  // "widget" or "system"
  std::string what;  // "down", "up", "move", "key-down", "key-up", "char-down", "char-up"
  std::string view;  // the widget road's view label
  double x = 0, y = 0;
  std::uint32_t keysym = 0;
  char32_t c = 0;
};

class HeadlessInput final : public NativeInput {
 public:
  Result<WidgetClick> widget_button(Webview& view, bool down, double x, double y,
                                    bool hit_test) override;
  std::optional<std::int64_t> window_id(Webview& view) override;
  bool window_active(Window& window) override;
  // The view that last took the focus (Webview::focus or set_keyboard_focus).
  bool keyboard_focus_in(Webview& view) override;
  Result<PhysicalPosition> content_origin(Window& window) override;
  // What the backlog hook answers; 0 without one.
  std::size_t input_backlog() override;
  Result<std::unique_ptr<SystemInput>> open_system_input() override;
  // The text set_unreachable gave; none while it is empty.
  std::optional<std::string> unreachable() const override;

  // --- for tests (any thread)
  std::vector<SentInput> sent() const;
  void clear();
  void set_active(bool active);
  // The label of the view with the keyboard focus ("" for none).
  void set_keyboard_focus(std::string label);
  // Every system event counts it; the hook runs after the event is recorded
  // (a test switches the dock there, as an agent would mid-plan).
  void on_system_event(std::function<void(const SentInput&)> hook);
  // Runs on the main thread inside every window-id read (a test stalls the
  // main thread there).
  void on_window_id(std::function<void()> hook);
  // Answers every backlog read, on the main thread (a test plays a UI that
  // takes the system events late, or never).
  void on_backlog(std::function<std::size_t()> hook);
  // Widget presses fail with this text while it is not empty.
  void set_widget_error(std::string text);
  void set_system_error(std::string text);
  // Plays windows on a display no road reaches (a Wayland one).
  void set_unreachable(std::string text);
  // The content area's screen position; (0, 0) unless set.
  void set_origin(PhysicalPosition p);
  static constexpr std::int64_t kWindowId = 0x2a00001;

  void record(const SentInput& in);

 private:
  mutable std::mutex mu_;
  std::vector<SentInput> sent_;
  std::function<void(const SentInput&)> hook_;
  std::function<void()> window_id_hook_;
  std::function<std::size_t()> backlog_hook_;
  bool active_ = true;
  std::string keyboard_focus_;
  std::string widget_error_;
  std::string system_error_;
  std::string unreachable_;
  PhysicalPosition origin_;
};

}  // namespace fw
