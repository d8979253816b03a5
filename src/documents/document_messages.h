#pragma once
// The background messages of the carriers' fill scripts that the documents
// serve besides the roads: a PDF handed over as Base64
// (zav-illustration-pdf) and the signed-copy expectation
// (zav-fg-signed-expect, zav-fg-signed-status). Each answers only a dock tab
// of its own carrier whose top frame is on that carrier's hosts, as the
// bridge took them natively.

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

}  // namespace documents
