#pragma once
// The run-time grant table, installed from the capabilities that the build
// compiled. For each capability and each command it grants: one entry per
// context (local first, then each remote pattern in order), each carrying the
// capability's window and webview labels.

#include <memory>
#include <span>

#include "context/generated.h"
#include "framework/acl.h"
#include "framework/result.h"

namespace context {

// From the build's capabilities. Every pattern is compiled once here; one that
// does not compile, or an empty label, is an error that stops start-up.
fw::Result<std::shared_ptr<const fw::GrantTable>> build_grant_table();
fw::Result<std::shared_ptr<const fw::GrantTable>> build_grant_table(
    std::span<const generated::Capability> capabilities);

}  // namespace context
