#pragma once
// The background messages of the carriers' fill scripts that the documents
// serve besides the roads: a PDF handed over as Base64
// (zav-illustration-pdf, any carrier's own pages) and the signed-copy
// expectation (zav-fg-signed-expect, zav-fg-signed-status, F&G tabs on F&G's
// hosts only).

#include "cockpit_link/services.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace documents {

// The fill scripts' document messages besides the roads (install registers
// them with the cockpit link): zav-illustration-pdf, zav-fg-signed-expect and
// zav-fg-signed-status, each answered only to its own carrier's pages. None
// for any other type.
std::optional<fw::Json> download_message(fw::App& app, const fw::Caller& caller,
                                         const fw::Json& msg);

// Standard Base64 with its padding, nothing else allowed; the errors name
// the offending symbol and its offset.
fw::Result<std::string> decode_base64_strict(std::string_view text);

// Adds the three rows to the cockpit link's table.
void add_download_rows(cockpit_link::BgTable& table);

}  // namespace documents
