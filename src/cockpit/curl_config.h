#pragma once
// The text curl reads with -K: one quoted option per line. Everything a page
// or the server could influence (the address with its query, headers, the
// session cookie) travels here, on a pipe, never on the command line, where
// any local user could read it.

#include "framework/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cockpit {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A value inside double quotes: backslash and double quote escaped. Callers
// refuse control characters first (check_config_text), so nothing else can
// end the line.
std::string config_quote(std::string_view value);

// None when `text` may go into the config; else why not. Control characters
// (a line break among them) would let a value add curl options of its own.
std::optional<std::string> config_text_problem(std::string_view text);

// A header name: an HTTP token (RFC 9110), no colon, no blank.
bool is_header_name(std::string_view name);

// The whole config: the url line, then one header line per header in order.
// Refuses a header or address that config_text_problem or is_header_name
// rejects, naming the header (never its value).
fw::Result<std::string> curl_config(std::string_view url, const Headers& headers);

}  // namespace cockpit
