#pragma once
// The dock's commands as the command table calls them.

#include "dock/services/page_info.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <cstdint>
#include <optional>
#include <string>

namespace dock {

// The bodies of the dock's commands. Argument decoding is the command
// table's; a body's error rejects the call, and a refusal of the operation
// is an ordinary answer.
namespace command {

fw::Result<fw::Json> adjust_zoom(fw::App& app, std::int32_t delta);
fw::Result<fw::Json> carrier_close(fw::App& app, const std::string& id,
                                   std::optional<bool> confirm);
fw::Result<fw::Json> carrier_focus(fw::App& app, const std::string& id);
fw::Result<fw::Json> carrier_hide(fw::App& app, const std::optional<std::string>& why,
                                  const std::optional<std::string>& what);
fw::Result<fw::Json> carrier_nav(fw::App& app, const std::string& action);
fw::Result<fw::Json> carrier_open(fw::App& app, const std::string& id);
fw::Result<fw::Json> carrier_page(fw::App& app, const fw::Caller& caller, const PageInfo& info);
fw::Result<fw::Json> carrier_place(fw::App& app, double x, double y, double w, double h);
fw::Result<fw::Json> carrier_tab(fw::App& app, const std::string& id, const std::string& tab);
fw::Result<fw::Json> dock_audit(fw::App& app);
// The snapshot, keys in declared order.
fw::Result<fw::OrderedJson> dock_state(fw::App& app);
fw::Result<fw::Json> get_zoom_level(fw::App& app);
fw::Result<fw::Json> reload_app(fw::App& app, const std::optional<std::string>& target);
fw::Result<fw::Json> window_geometry(fw::App& app);

}  // namespace command

}  // namespace dock
