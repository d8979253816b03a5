#pragma once
// Labels and addresses: the names of the dock's tabs and webviews, the pages
// the host events go to, and the display forms of an address.

#include "framework/platform.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace dock {

// How carrier ids, tab names, webview labels and registry keys fit together.
// Nothing here takes the DOCK lock; the environment is read anew at every
// call, so a switch changed while the process runs counts at the next call.

// The webview label of the carrier's portal tab: "carrier_" + id, bent by the
// test switches SIMULATE_EXCLUSIVE_CARRIER ("carrier_shared" for every id)
// and SIMULATE_UNREGISTERED_CARRIER_VIEW ("rogue_" + the id it names).
std::string dock_label(std::string_view id);
// The webview label of any tab: the portal label, then ":" and the tab name
// for the tabs other than "portal".
std::string dock_tab_label(std::string_view id, std::string_view tab);
// The registry key of a tab: the id for the portal, else id ":" tab. The test
// switches never change keys.
std::string dock_key(std::string_view id, std::string_view tab);
// The carrier id named by a webview label ("" when it is not a carrier
// label); `fallback` (the active carrier) under SIMULATE_EXCLUSIVE_CARRIER.
std::string dock_id_for_label(std::string_view label, std::string_view fallback);

// Who the host events are for (fw::App::emit's audiences).
// The cockpit view's own pages: its local content and the cockpit origins,
// the pages whose grants let them read the dock's state. The dock's state,
// the probes, the downloads and the splash's events go to these alone.
bool cockpit_page(const fw::EventPage& page);
// The dock's tabs; their hidden companions are none.
bool carrier_tab(const fw::EventPage& page);

// The live webview of a carrier tab, by label only; none while the window
// `main` does not exist.
std::shared_ptr<fw::Webview> tab_webview(fw::App& app, std::string_view id, std::string_view tab);

// The carrier's active tab: its entry in `Dock.tab_active`, or "portal". The
// caller holds DOCK and passes that map from the locked record.
std::string active_tab(const std::map<std::string, std::string>& tab_active, std::string_view id);

// The short display form of an address: no scheme, query, fragment or
// trailing "/", at most 72 characters.
std::string pretty_url(std::string_view address);

// The address without scheme, query, fragment and trailing slashes, in lower
// case (full Unicode mapping). Nothing else is normalised.
std::string url_key(std::string_view address);

}  // namespace dock
