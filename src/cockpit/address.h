#pragma once
// Where the cockpit server is. Hosts and origins of addresses are read with
// base/address.h.

#include <optional>
#include <string>
#include <string_view>

namespace cockpit {

// ZAV_COCKPIT_URL exactly as set (even empty), else the built-in staging
// cockpit origin. Read on every call.
std::string cockpit_url();
// base::url_host(cockpit_url()), or "localhost" when that has none.
std::string cockpit_host();
// True when the server at `address` gave any HTTP answer within 2 s.
bool server_answers(const std::string& address);

}  // namespace cockpit
