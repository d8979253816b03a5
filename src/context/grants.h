#pragma once
// The run-time grant table, installed from the capabilities that the build
// compiled. For each capability and each command it grants: one entry per
// context (local first, then each remote pattern in order), each carrying the
// capability's window and webview labels.

#include <memory>
#include <span>
#include <string_view>

#include "context/generated.h"
#include "framework/acl.h"
#include "framework/platform.h"
#include "framework/result.h"

namespace context {

// From the build's capabilities. Every pattern is compiled once here; one that
// does not compile, or an empty label, is an error that stops start-up.
fw::Result<std::shared_ptr<const fw::GrantTable>> build_grant_table();
fw::Result<std::shared_ptr<const fw::GrantTable>> build_grant_table(
    std::span<const generated::Capability> capabilities);

// Who called, for the commands whose acts belong to one kind of caller. The
// cockpit is the webview its capability names, in the window `main`, showing
// a page of one of the origins that capability lists: not local content, and
// not a page the agent followed a link to, which the carriers' grant may
// admit in the same view. A carrier tab is a webview whose label begins
// "carrier_" (its further tabs and the document-road companion alike). The
// label alone never makes the cockpit.
enum class CallerKind { Cockpit, CarrierTab, Other };
CallerKind caller_kind(const fw::Caller& caller);
// The label half of that rule, for code that holds a label alone.
bool carrier_tab_label(std::string_view label);

}  // namespace context
