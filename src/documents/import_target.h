#pragma once
// What an import of the shown PDF takes: the active carrier and the address
// its active tab shows or reported showing, checked against that carrier's
// own hosts. The import and its peek both ask here, so the readiness the
// cockpit sees and the import itself follow one rule.

#include "framework/platform.h"
#include "framework/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace documents {

struct ImportTarget {
  std::string carrier;  // the active carrier's id
  std::string url;      // the address to fetch, as the address reader writes it
};

// Why `address` may not be fetched for `carrier`, or none: it must parse as
// an absolute https address without user information on one of the
// carrier's portal or document hosts (the dock's host table); plain http
// only to a loopback host in the local fill-test mode. Answers the address
// as the reader writes it through `normalised`.
std::optional<std::string> import_address_problem(std::string_view carrier,
                                                  std::string_view address,
                                                  std::string* normalised = nullptr);

// Whether a fetch of the checked `address` may run over plain http.
bool import_plain_http(std::string_view address);

// The target, or the why code "no_dock" or "no_pdf". Takes the dock's locks
// one at a time, never across the webview's address read (which runs on the
// main thread: at once when called there). Writes no record.
fw::Result<ImportTarget> import_target(fw::App& app);

}  // namespace documents
