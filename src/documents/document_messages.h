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

// The fill scripts' document messages besides the roads (install registers
// them with the cockpit link): zav-illustration-pdf, zav-fg-signed-expect and
// zav-fg-signed-status, each answered only to its own carrier's pages. None
// for any other type.
std::optional<fw::Json> download_message(fw::App& app, const fw::Caller& caller, const fw::Json& msg);

// Standard Base64 with its padding, nothing else allowed; the errors name
// the offending symbol and its offset.
fw::Result<std::string> decode_base64_strict(std::string_view text);

}  // namespace documents
