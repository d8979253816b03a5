/*
 * Puts the dock's functions into command form: plain arguments in, a JSON result out. Several
 * commands only forward and answer null, which tells that the call was made, not that it had an
 * effect. The others pass on the value or error of the function they call.
 */
#include "dock/services.h"

#include "dock/layout.h"
#include "dock/main_job.h"
#include "dock/pages.h"
#include "dock/registry.h"
#include "dock/snapshot.h"
#include "dock/tabs.h"
#include "dock/zoom.h"

namespace dock::command {

fw::Result<fw::Json> adjust_zoom(fw::App& app, std::int32_t delta) {
  step_zoom(app, delta, "hud");
  // What the file holds now, not what was computed: a failed save answers
  // the zoom still stored.
  return fw::Json(load_saved_zoom());
}

fw::Result<fw::Json> carrier_close(fw::App& app, const std::string& id,
                                   std::optional<bool> confirm) {
  // The qualified name is needed: a bare carrier_close would find this command again and recurse.
  return dock::carrier_close(app, id, confirm);
}

fw::Result<fw::Json> carrier_focus(fw::App& app, const std::string& id) {
  // The last argument is the only difference from carrier_open, which passes false.
  open_carrier(app, id, true);
  return fw::Json(nullptr);
}

fw::Result<fw::Json> carrier_hide(fw::App& app, const std::optional<std::string>& why,
                                  const std::optional<std::string>& what) {
  dock::carrier_hide(app, why, what);
  return fw::Json(nullptr);
}

fw::Result<fw::Json> carrier_open(fw::App& app, const std::string& id) {
  open_carrier(app, id, false);
  return fw::Json(nullptr);
}

fw::Result<fw::Json> carrier_page(fw::App& app, const fw::Caller& caller, const PageInfo& info) {
  // The reporting webview is taken from the caller record, apart from what the page says in info.
  carrier_page_impl(app, caller.webview, info);
  return fw::Json(nullptr);
}

fw::Result<fw::Json> carrier_place(fw::App& app, double x, double y, double w, double h) {
  dock::carrier_place(app, x, y, w, h);
  return fw::Json(nullptr);
}

fw::Result<fw::Json> carrier_tab(fw::App& app, const std::string& id, const std::string& tab) {
  return dock::carrier_tab(app, id, tab);
}

fw::Result<fw::Json> dock_audit(fw::App& app) {
  // The job holds the application weakly, so waiting does not keep it alive; if the application or
  // its main window is gone, it answers "no main window".
  auto audit = on_main_value<fw::Json>(app, [weak = app.weak_from_this()] {
    auto a = weak.lock();
    auto window = a ? a->window("main") : nullptr;
    if (!window) return fw::Json{{"ok", false}, {"reason", "no main window"}};
    return dock_audit_value(*a, *window);
  });
  // An error means the job gave no value; a missing window is still a success whose JSON has ok
  // false.
  if (!audit) return fw::err(audit.error());
  return std::move(audit).value();
}

fw::Result<fw::OrderedJson> dock_state(fw::App& app) { return to_json(snapshot(app)); }

fw::Result<fw::Json> get_zoom_level(fw::App& app) { return fw::Json(placement_zoom(app)); }

fw::Result<fw::Json> reload_app(fw::App& app, const std::optional<std::string>& target) {
  if (target == "relaunch") {
    app.restart();
    return fw::Json(nullptr);
  }
  // An absent or unknown target falls through to reloading the cockpit.
  if (target == "carrier")
    reload_active_dock(app);
  else
    reload_webview(app, "cockpit");
  return fw::Json(nullptr);
}

}  // namespace dock::command
