#pragma once
// The watcher of the tabs' addresses, the `dock` event and the reported
// PDF addresses.

#include "framework/platform.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dock {

// The watcher's thread body: a pass every 1.2 s for the life of the
// application (the application's clock paces it).
void watch_dock_urls(std::shared_ptr<fw::App> app);
// Takes a fresh snapshot and emits it as the event `dock` to every webview.
// Call with no dock lock held; a failed emission is ignored.
void emit_dock(fw::App& app);

// The PDF address the page of the tab `key` reported at most `max_age_s`
// whole seconds ago, or none. Its own lock, never DOCK.
std::optional<std::string> reported_pdf_url(fw::App& app, std::string_view key,
                                            std::uint64_t max_age_s);

// The active tab's navigation actions ("back", "forward", "home", ...).
void carrier_navigate(fw::App& app, std::string_view action);

}  // namespace dock
