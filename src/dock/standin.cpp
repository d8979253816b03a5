// Stand-in windows: the page's window.open gets a live window object while
// the dock shows the address in one of its own tabs. In the default mode a
// stand-in stays at about:blank and is never closed, at most 40 per run; in
// the earlier mode (ZAV_STANDIN2_OFF "1") it loads what it is given and is
// closed after 600 s.
#include "dock/routing.h"

#include "base/evlog.h"
#include "dock/address_tests.h"
#include "dock/dock_clock.h"
#include "dock/standin_closer.h"
#include "dock/state.h"
#include "framework/env.h"

namespace dock {

bool stand_in_navigation(const std::string& label, bool earlier_mode, std::string_view address) {
  if (earlier_mode) return true;
  if (address == "about:blank") return true;
  base::evlog("new-window", fw::Json{{"action", "stand-in-kept-blank"},
                                     {"label", label},
                                     {"url", base::redact_url(address)}});
  return false;
}

fw::NewWindowDecision routed_new_window_answer(fw::App& app, std::string_view carrier,
                                               std::string_view dock_label,
                                               const fw::NewWindowRequest& request) {
  if (fw::env_is("ZAV_POPUPMAC_OFF", "1") || carrier != "fg") return fw::NewWindowDecision::deny();
  const bool earlier = fw::env_is("ZAV_STANDIN2_OFF", "1");
  const std::string dock(dock_label);
  if (state(app).STAND_IN_ALIVE.load() >= kStandInLimit && !earlier) {
    base::evlog("new-window",
                fw::Json{{"action", "stand-in-full"}, {"dock", dock}, {"max", kStandInLimit}});
    return fw::NewWindowDecision::deny();
  }
  const std::string label = "standin-" + std::string(carrier) + "-" +
                            std::to_string(state(app).STAND_IN_SEQ.fetch_add(1));

  // The page's own place and size first; then ours win: hidden, unfocused,
  // one by one.
  fw::WindowOptions window = request.asked_window();
  window.label = label;
  window.visible = false;
  window.focused = false;
  window.width = 1;
  window.height = 1;
  window.skip_taskbar = true;
  fw::WebviewOptions view;
  view.label = label;
  view.on_navigation = [label, earlier](fw::Webview&, const fw::NavigationRequest& req) {
    return stand_in_navigation(label, earlier, req.url);
  };
  fw::Status built = request.build ? request.build(window, view)
                                   : fw::Status(fw::err("the framework builds no new window"));
  if (!built) {
    base::evlog("new-window",
                fw::Json{{"action", "stand-in-failed"}, {"dock", dock}, {"error", built.error()}});
    return fw::NewWindowDecision::deny();
  }

  state(app).STAND_IN_ALIVE.fetch_add(1);
  base::evlog(
      "new-window",
      fw::Json{{"action", "stand-in"}, {"dock", dock}, {"label", label}, {"standin2", !earlier}});
  if (earlier) start_stand_in_closer(app.shared_from_this(), label, app.clock());
  return fw::NewWindowDecision::stand_in();
}

}  // namespace dock
