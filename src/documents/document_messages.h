#pragma once
// The background messages of the carriers' fill scripts that the documents
// serve besides the roads: a PDF handed over as Base64
// (zav-illustration-pdf, any carrier's own pages) and the signed-copy
// expectation (zav-fg-signed-expect, zav-fg-signed-status, F&G tabs on F&G's
// hosts only).

#include "cockpit/services.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace documents {

// Standard Base64 with its padding, nothing else allowed; the errors name
// the offending symbol and its offset.
fw::Result<std::string> decode_base64_strict(std::string_view text);

// Adds the three rows to the cockpit link's table.
void add_download_rows(cockpit::BgTable& table);

}  // namespace documents
