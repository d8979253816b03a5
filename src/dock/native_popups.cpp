// The one piece of the dock that reaches below the platform interface: the
// WebKit setting that lets a page open windows from script without a user
// gesture. Views of another backend have no native settings.
#include "dock/routing.h"

#include "framework/gtk/gtk_app.h"
#include "shell/evlog.h"

#include <webkit2/webkit2.h>

namespace dock {

bool allow_script_windows_mac(fw::App& app, fw::Webview& view, const std::string& carrier, const std::string& tab) {
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  return app.post_to_main([weak, label = view.label(), carrier, tab] {
    auto a = weak.lock();
    if (!a) return;
    auto log_off = [&](const char* why) {
      shell::evlog("popup-auto", fw::Json{{"carrier", carrier}, {"on", false}, {"tab", tab}, {"why", why}});
    };
    auto target = a->webview(label);
    WebKitWebView* native = target ? fw::gtk::native_view(*target) : nullptr;
    if (!native) return log_off("no configuration");
    WebKitSettings* settings = webkit_web_view_get_settings(native);
    if (!settings) return log_off("no preferences");
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    const bool on = webkit_settings_get_javascript_can_open_windows_automatically(settings);
    shell::evlog("popup-auto", fw::Json{{"carrier", carrier}, {"on", on}, {"tab", tab}});
  });
}

}  // namespace dock
