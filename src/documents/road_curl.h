#pragma once
// The document roads' own curl run: the WinFlex road's direct fetch. The
// address, the headers and the cookies travel only in curl's config, handed over on a pipe; the command
// line holds nothing a local user should not read.

#include "documents/post_pdf.h"
#include "documents/road_env.h"
#include "framework/json.h"
#include "framework/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace documents {

inline constexpr const char* kBrowserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 "
    "Safari/605.1.15";

// A config line `name = "value"` with backslashes and quotes escaped; an
// error for a value holding a control character (it would start a new
// option).
fw::Result<std::string> curl_config_line(const std::string& name, const std::string& value);

// Whether the WinFlex fetch of a document on `host` may run over plain http
// (a loopback or home-override host); every other fetch is https only.
bool plain_http_host(std::string_view host);

// The argument vector of the WinFlex fetch of `url` (https only; plain http
// only for a loopback or home-override host); its config goes on standard
// input.
std::vector<std::string> fetch_arguments(const std::string& url);
fw::Result<std::string> fetch_config(const std::string& url, const std::string& cookie_header);

// Runs the fetch with real curl; the body is capped at the import limit.
fw::Result<FetchAnswer> curl_fetch(const std::string& url, const std::string& cookie_header);

}  // namespace documents
