#pragma once
// The shell's calls to the product server: the real curl tool, one child per
// attempt, the address, headers and session cookie on a pipe, the body on
// another (base/curl_request.h). http_call adds the quiet retry for short
// outages.

#include "cockpit_link/services.h"
#include "framework/shares.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cockpit_link {

// The most curl children at once; further calls wait for a slot. A page
// holds at most kPageCurlChildren of them, and kOwnCurlChildren are the
// cockpit's and the shell's alone; a page past its share waits in its line.
inline constexpr int kMaxCurlChildren = 16;
inline constexpr int kPageCurlChildren = 4;
inline constexpr int kOwnCurlChildren = 4;
const fw::ShareBounds& curl_slot_bounds();
// Bytes of answer kept; a larger answer is a failure, not a cut-off body.
inline constexpr std::size_t kMaxAnswerBytes = 64u << 20;

HttpResult http_call_once(fw::App& app, std::string_view method, std::string_view path,
                          const std::optional<std::string>& body, const Headers& headers,
                          std::uint32_t max_s, const HttpDeps& deps = {});
// Whether a repeatable request's outcome is worth another try: the server
// was not reached, or a gateway answered for it with a page of its own (a
// 502, 504 or 530 that is not JSON; a JSON one is the server's word).
bool worth_retrying(const HttpResult& outcome);
// A body that is one JSON value after trimming (the empty text is not).
bool is_json_text(std::string_view body);
// The path for logs: its query and fragment dropped (they can hold client data).
std::string log_path(std::string_view path);
// Whether secrets (the session cookie, the access key) may go to `address`:
// https, or plain http to a loopback host.
bool secrets_may_go_to(std::string_view address);

}  // namespace cockpit_link
