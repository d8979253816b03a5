#pragma once
// The document roads' door: the four road messages the cockpit link hands
// over, each answered only to its own carrier's pages.

#include "framework/json.h"
#include "framework/platform.h"

#include <memory>
#include <optional>

namespace documents {

// The reply of "zav-fg-docroad", "zav-fg-docroad-status" (F&G pages only),
// "zav-moo-docroad" and "zav-moo-docroad-status" (Mutual of Omaha pages
// only); none for any other type.
std::optional<fw::Json> road_message(fw::App& app, const fw::Caller& caller, const fw::Json& msg);

}  // namespace documents
