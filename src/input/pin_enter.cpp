// Texted-code entry: the cockpit hands the code the agent typed to the
// carrier's asking tab, whose relay script places it in the carrier's field.
// The code is never stored or logged.

#include "input/pin_asks.h"

#include "base/evlog.h"
#include "base/shared_tables.h"
#include "dock/services.h"
#include "framework/env.h"
#include "framework/json.h"

#include <algorithm>

namespace input {

namespace {

fw::Json refusal(const char* reason, const char* detail) {
  return fw::Json{{"detail", detail}, {"ok", false}, {"reason", reason}};
}

}  // namespace

bool pin_code_ok(std::string_view code) {
  if (code.size() < 3 || code.size() > 12) return false;
  return std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

std::string pin_enter_script(std::string_view code) {
  return "window.__zavPinEnter&&window.__zavPinEnter(" + fw::dump_json(fw::Json(std::string(code))) + ")";
}

namespace command {

fw::Result<fw::Json> carrier_pin_enter(fw::App& app, const fw::Caller& caller, const std::string& carrier,
                                       const std::string& code) {
  if (caller.webview != "cockpit") return refusal("refused", "only the cockpit hands a code to a carrier");
  const std::string trimmed = fw::trim_ws(code);
  if (!pin_code_ok(trimmed)) return refusal("invalid", "a texted code is 3 to 12 letters or digits");
  const std::string id = fw::trim_ws(carrier);

  auto view = dock::dock_view();
  const std::string wanted = dock::dock_tab_label(id, dock::active_tab(view.tab_active, id));

  std::string chosen;
  {
    auto asks = base::PIN_ASKS.lock();
    if (asks->count(wanted)) {
      chosen = wanted;
    } else {
      auto labels = asking_tabs_of(*asks, id, view.active);
      std::sort(labels.begin(), labels.end());
      if (!labels.empty()) chosen = labels.front();
    }
  }
  if (chosen.empty()) return refusal("no_ask", "that carrier is not asking for a code");

  auto main = app.window("main");
  auto tab = main ? app.webview(chosen) : nullptr;
  if (!main || !tab || tab->closed() || tab->window_label() != "main") return refusal("no_dock", "that carrier's window is not open");

  const bool ok = tab->eval(pin_enter_script(trimmed)).ok();
  base::evlog("pin-enter", fw::Json{{"dock", id}, {"ok", ok}});
  return fw::Json{{"ok", ok}};
}

}  // namespace command

}  // namespace input
