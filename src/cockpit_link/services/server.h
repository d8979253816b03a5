#pragma once
// The product server: its address, whether it answers, and the calls to it.

#include "base/curl_request.h"
#include "framework/clock.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cockpit_link {

// ZAV_COCKPIT_URL exactly as set (even empty), else the built-in staging
// cockpit origin. Read on every call.
std::string cockpit_url();
// base::url_host(cockpit_url()), or "localhost" when that has none.
std::string cockpit_host();
// True when the server at `address` gave any HTTP answer within 2 s.
bool server_answers(const std::string& address);

using Headers = base::Headers;

struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;
};
using HttpResult = fw::Result<HttpAnswer>;

// What a call reads besides its arguments; tests give their own.
struct HttpDeps {
  const fw::Clock* clock = nullptr;  // null: the real clock
  std::string program = "curl";      // found on PATH
};

// One request to the cockpit server at `path` with the session cookie: any
// status is an answer; no answer is an error text. Repeats a GET quietly
// through a short outage or a gateway error. Blocks the calling thread.
HttpResult http_call(fw::App& app, std::string_view method, std::string_view path,
                     const std::optional<std::string>& body, const Headers& headers,
                     std::uint32_t max_s, const HttpDeps& deps = {});
// A POST of `value` as compact JSON.
HttpResult post_json(fw::App& app, std::string_view path, const fw::Json& value,
                     std::uint32_t max_s, const HttpDeps& deps = {});

}  // namespace cockpit_link
