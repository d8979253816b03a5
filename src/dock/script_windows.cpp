// F&G pages open their document windows from script, without a user
// gesture; the engine allows that only where the tab was built to.
#include "dock/routing.h"

#include "base/evlog.h"
#include "framework/env.h"

namespace dock {

bool wants_script_windows(std::string_view carrier) {
  return carrier == "fg" && !fw::env_is("ZAV_POPUPMAC2_OFF", "1");
}

void log_script_windows(fw::App& app, const std::string& label, const std::string& carrier,
                        const std::string& tab) {
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  (void)app.post_to_main([weak, label, carrier, tab] {
    auto a = weak.lock();
    if (!a) return;
    auto target = a->webview(label);
    auto on = target ? target->script_windows() : fw::Result<bool>(fw::err("no configuration"));
    if (!on) {
      base::evlog("popup-auto",
                  fw::Json{{"carrier", carrier}, {"on", false}, {"tab", tab}, {"why", on.error()}});
      return;
    }
    base::evlog("popup-auto", fw::Json{{"carrier", carrier}, {"on", *on}, {"tab", tab}});
  });
}

}  // namespace dock
