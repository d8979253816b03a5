// Texted-code entry: the cockpit hands the code the agent typed to the
// carrier's asking tab, whose relay script places it in the carrier's field,
// as long as that tab still shows the carrier page that asked. The code is
// never stored or logged.

#include "input/pin_asks.h"

#include "base/address.h"
#include "base/evlog.h"
#include "context/grants.h"
#include "dock/services.h"
#include "framework/env.h"
#include "framework/script_values.h"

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

std::string pin_enter_script(std::string_view code, std::string_view origin) {
  // The origin test uses no built-in a page could replace: a document that
  // took the tab's place since the check never sees the code.
  return "location.origin===" + fw::script_value(fw::Json(std::string(origin))) +
         "&&window.__zavPinEnter&&window.__zavPinEnter(" +
         fw::script_value(fw::Json(std::string(code))) + ")";
}

namespace command {

fw::Result<fw::Json> carrier_pin_enter(fw::App& app, const fw::Caller& caller,
                                       const std::string& carrier, const std::string& code) {
  if (context::caller_kind(caller) != context::CallerKind::Cockpit)
    return refusal("refused", "only the cockpit hands a code to a carrier");
  const std::string trimmed = fw::trim_ws(code);
  if (!pin_code_ok(trimmed))
    return refusal("invalid", "a texted code is 3 to 12 letters or digits");
  const std::string id = fw::trim_ws(carrier);

  auto view = dock::dock_view(app);
  const std::string wanted = dock::dock_tab_label(id, dock::active_tab(view.tab_active, id));

  std::string chosen;
  PinAsk ask;
  {
    const auto asks = dock::board(app).pin_asks();
    if (asks.count(wanted)) {
      chosen = wanted;
    } else {
      auto labels = asking_tabs_of(asks, id, view.active);
      std::sort(labels.begin(), labels.end());
      if (!labels.empty()) chosen = labels.front();
    }
    if (!chosen.empty()) ask = asks.at(chosen);
  }
  if (chosen.empty()) return refusal("no_ask", "that carrier is not asking for a code");

  auto main = app.window("main");
  auto tab = main ? app.webview(chosen) : nullptr;
  if (!main || !tab || tab->closed() || tab->window_label() != "main")
    return refusal("no_dock", "that carrier's window is not open");

  // The code goes only to the page that asked, and only while it is a
  // carrier page: the tab's current top-frame page, read here, not told.
  const std::string address = tab->url();
  if (!carrier_pin_page(address))
    return refusal("not_carrier", "that tab is not showing a carrier page");
  const auto origin = base::url_origin(address);
  if (!origin || ask.origin.empty() || *origin != ask.origin ||
      ask.load != pin_page_load(app, chosen))
    return refusal("moved_on", "the page that asked for the code has moved on");

  const bool ok = tab->eval(pin_enter_script(trimmed, *origin)).ok();
  base::evlog("pin-enter", fw::Json{{"dock", id}, {"ok", ok}});
  return fw::Json{{"ok", ok}};
}

}  // namespace command

}  // namespace input
