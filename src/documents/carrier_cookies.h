#pragma once
// Carrier cookies for curl runs outside the webviews: the Cookie header of
// one host, read from the cookie store all webviews share.

#include "framework/platform.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace documents {

// What the store's cookies give one host.
struct CookiePick {
  std::uint64_t listed = 0;           // cookies the store listed, for every host
  std::uint64_t taken = 0;            // cookies that go to the host
  std::optional<std::string> header;  // "name=value; ...", none when none was taken
};

// The cookies for `host`, in the store's order: its domain (leading dots
// dropped) is the host or lies above it at a dot boundary. Left out: a
// cookie whose name or value holds a control byte (it would change the
// header it travels in), a Secure cookie when the fetch may not be https
// (`https_only` false), and a cookie that expired before `now_s` (seconds
// since the epoch).
CookiePick pick_carrier_cookies(const std::vector<fw::Cookie>& cookies, std::string_view host,
                                bool https_only, double now_s);

// The Cookie header value for the lower-cased `host`, or none: an empty host,
// SIMULATE_IMPORT_NO_SESSION exactly "1", a call on the main thread, a job
// that cannot be posted or no answer within 6 s, or no cookie taken. Every
// lookup for a non-empty host writes one "import-cookies" record (counts
// only, never a name or value). Worker threads only.
std::optional<std::string> carrier_cookie_header(fw::App& app, const std::string& host,
                                                 bool https_only);

}  // namespace documents
