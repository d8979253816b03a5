#pragma once
// The hosts the document roads walk, read from
// the one host table the dock reads (ZAV_DOCK_HOSTS_FILE points it at
// loopback in tests) and from the carriers' home overrides.

#include "framework/platform.h"

#include <optional>
#include <string>
#include <string_view>

namespace documents {

// The F&G overlay's forms host and the WinFlex host, lower case.
std::string fg_forms_host();
std::string winflex_host();

// The lower-cased host of the address in `var` (ZAV_CARRIER_HOME_FG,
// ZAV_CARRIER_HOME_MOO) when it is set and parses as an absolute address
// with a host; else none. Read afresh on every call.
std::optional<std::string> home_override_host(const char* var);

bool is_home_override_host(std::string_view host);
// The F&G e-application vendor's hosts (the forms host among them) and the
// WinFlex hosts.
bool is_vendor_document_host(std::string_view host);

// The reply to a road message from any other sender.
fw::Json foreign_sender_reply();

}  // namespace documents
