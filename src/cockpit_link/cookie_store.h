#pragma once
// The session cookie, read from the shared WebKit cookie store with the
// cockpit link's bounded store read (services.h), and its mirror into SESSION_COOKIE.

#include "cockpit_link/services.h"
#include "framework/platform.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cockpit_link {

// ---------------------------------------------------------------- session cookie

// The value of the first "zav_stg_session" cookie of `host`, or none.
std::optional<std::string> pick_session_cookie(const std::vector<fw::Cookie>& cookies,
                                               std::string_view host);

// One read for `host`: the cookie's value (none: no such cookie), or no
// answer at all (an empty host, the main thread busy, the store silent).
struct CookieRead {
  bool answered = false;
  std::optional<std::string> value;
};
CookieRead read_session_cookie_for_host(
    fw::App& app, const std::string& host,
    std::chrono::milliseconds timeout = std::chrono::seconds(4));

// One pass of the mirror: reads, and on a change logs "host-session-cookie"
// and replaces SESSION_COOKIE. An unanswered read keeps the last value: a
// busy main thread is not a sign-out. `last` is the mirror's own memory.
void mirror_session_cookie_once(fw::App& app, const std::string& host, std::string& last,
                                std::chrono::milliseconds timeout = std::chrono::seconds(4));

}  // namespace cockpit_link
