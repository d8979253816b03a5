#pragma once
// The GTK/X11 native input: GDK button events handed to a webview's widget,
// and XTest on a connection of its own for the system road.

#include "framework/native_input.h"

#include <string>

namespace fw::gtk {

class GtkNativeInput final : public NativeInput {
 public:
  // Main thread: remembers the display the system road connects to.
  GtkNativeInput();

  Result<WidgetClick> widget_button(Webview& view, bool down, double x, double y,
                                    bool hit_test) override;
  std::optional<std::int64_t> window_id(Webview& view) override;
  bool window_active(Window& window) override;
  bool keyboard_focus_in(Webview& view) override;
  Result<PhysicalPosition> content_origin(Window& window) override;
  std::size_t input_backlog() override;
  Result<std::unique_ptr<SystemInput>> open_system_input() override;
  // On a display that is not X11's: neither road reaches the window there.
  std::optional<std::string> unreachable() const override;

 private:
  std::string display_name_;  // empty: not an X11 display
};

}  // namespace fw::gtk
