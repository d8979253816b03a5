#pragma once
// The one-shot steps posted to the main thread, and the chain flags.

#include "framework/platform.h"

#include <string>

namespace cockpit_link {

// Posted from worker threads; each runs once on the main thread and leaves
// undone, without a word, what it cannot do. False when it could not be posted.

bool navigate_cockpit_on_main(fw::App& app, std::string address);
bool pop_carrier_on_main(fw::App& app, std::string carrier);
bool ensure_portal_on_main(fw::App& app, std::string carrier);

// Timed flags of the background messages, each fresh for 600 s on the
// application's clock (as the illustration job cache's 900 s).
void chain_set(fw::App& app, const std::string& name);
// Whether the flag is fresh; with `consume` it is removed either way.
bool chain_fresh(fw::App& app, const std::string& name, bool consume);

}  // namespace cockpit_link
