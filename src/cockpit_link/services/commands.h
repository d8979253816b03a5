#pragma once
// The bodies of the cockpit link's commands.

#include "cockpit_link/services/bg_messages.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"
#include "framework/runtime.h"

#include <cstdint>
#include <string>

namespace cockpit_link {

namespace command {
fw::Result<fw::Json> agent_login_begin(fw::App& app);
// Answers one message by the row of its type in `table`.
fw::Result<fw::Json> bg_message(fw::App& app, const BgTable& table, const fw::Caller& caller,
                                const fw::Json& msg);
// Takes the cockpit page's answer to the engine request `req_id`; only the
// cockpit webview on the cockpit's own origin delivers. Always null.
fw::Result<fw::Json> engine_delivery(fw::App& app, const fw::Caller& caller, std::uint64_t req_id,
                                     std::uint16_t status, const std::string& body);
fw::Result<fw::Json> fetch_engine(fw::App& app);
fw::Result<fw::Json> open_external(fw::Runtime& pool, const std::string& url);
fw::Result<fw::Json> server_get(fw::Runtime& pool, const std::string& path);
}  // namespace command

}  // namespace cockpit_link
