#pragma once
// The shell's calls to the product server: the real curl tool, one child per
// attempt, the address, headers and session cookie on a pipe (curl_config.h),
// the body on another. http_call adds the quiet retry for short outages.

#include "framework/clock.h"
#include "framework/json.h"
#include "framework/result.h"
#include "cockpit/curl_config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cockpit {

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

// The most curl children at once; further calls wait for a slot.
inline constexpr int kMaxCurlChildren = 16;
// Bytes of answer kept; a larger answer is a failure, not a cut-off body.
inline constexpr std::size_t kMaxAnswerBytes = 64u << 20;

HttpResult http_call_once(std::string_view method, std::string_view path, const std::optional<std::string>& body,
                          const Headers& headers, std::uint32_t max_s, const HttpDeps& deps = {});
HttpResult http_call(std::string_view method, std::string_view path, const std::optional<std::string>& body,
                     const Headers& headers, std::uint32_t max_s, const HttpDeps& deps = {});
HttpResult post_json(std::string_view path, const fw::Json& value, std::uint32_t max_s, const HttpDeps& deps = {});

// The status line curl writes after the body: optional '+', digits, 1..65535.
std::optional<std::uint16_t> read_status(std::string_view text);
// Splits curl's output at its last line feed into (status, body).
std::optional<HttpAnswer> split_output(std::string_view out);
// A body that is one JSON value after trimming (the empty text is not).
bool is_json_text(std::string_view body);
// The path for logs: its query and fragment dropped (they can hold client data).
std::string log_path(std::string_view path);
// Whether secrets (the session cookie, the access key) may go to `address`:
// https, or plain http to a loopback host.
bool secrets_may_go_to(std::string_view address);

}  // namespace cockpit
