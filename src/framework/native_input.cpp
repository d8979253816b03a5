#include "framework/native_input.h"

#include "framework/platform.h"

namespace fw {

namespace {

class NoNativeInput final : public NativeInput {
 public:
  Result<WidgetClick> widget_button(Webview&, bool, double, double, bool) override {
    return none();
  }
  std::optional<std::int64_t> window_id(Webview&) override { return std::nullopt; }
  bool window_active(Window&) override { return false; }
  bool keyboard_focus_in(Webview&) override { return false; }
  Result<PhysicalPosition> content_origin(Window&) override { return none(); }
  std::size_t input_backlog() override { return 0; }
  Result<std::unique_ptr<SystemInput>> open_system_input() override { return none(); }

 private:
  static Error none() { return err("this backend has no native input"); }
};

}  // namespace

NativeInput& no_native_input() {
  static NoNativeInput none;
  return none;
}

NativeInput& App::native_input_impl() { return no_native_input(); }

}  // namespace fw
