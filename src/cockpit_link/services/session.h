#pragma once
// The agent's session with the product server.

#include "framework/platform.h"

#include <optional>
#include <string>
#include <string_view>

namespace cockpit_link {

inline constexpr std::string_view kSessionCookieName = "zav_stg_session";
// A copy of the application's SESSION_COOKIE; none while it is empty.
std::optional<std::string> session_cookie(fw::App& app);

// The agent's interface language from the server ("en", "es"), or "".
std::string seat_lang(fw::App& app);

}  // namespace cockpit_link
