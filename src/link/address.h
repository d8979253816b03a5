#pragma once
// Where the cockpit server is, and the host/origin of any address.

#include <optional>
#include <string>
#include <string_view>

namespace cockpit {

// ZAV_COCKPIT_URL exactly as set (even empty), else the built-in staging
// cockpit origin. Read on every call.
std::string cockpit_url();
// url_host(cockpit_url()), or "localhost" when that has none.
std::string cockpit_host();
// The host as written (case kept): after the first "://", before any
// '/', '?', '#' and ':'. None when empty.
std::optional<std::string> url_host(std::string_view address);
// The WHATWG ASCII origin ("null" for opaque origins); none when the text is
// not an absolute address.
std::optional<std::string> url_origin(std::string_view address);
// True when the server at `address` gave any HTTP answer within 2 s.
bool server_answers(const std::string& address);

}  // namespace cockpit
