#pragma once
// What the rest of the shell uses of the carrier dock: the registry and the
// carrier table, labels and keys, the snapshot, address rules, layout, zoom,
// the tab operations, the watcher thread and the bodies of the dock's
// commands. Each area has a header of its own; this one gathers them.
//
// Locking: DOCK is the outer lock of the system. Hold it only for short reads
// and writes; never across another dock operation, an event emission, a
// webview call, a wait or a file write.

#include "dock/carriers.h"
#include "dock/commands.h"
#include "dock/layout.h"
#include "dock/page_info.h"
#include "dock/registry.h"
#include "dock/snapshot.h"
#include "dock/tabs.h"
#include "dock/url_rules.h"
#include "dock/watch.h"
#include "dock/zoom.h"

#include <memory>
#include <string_view>

namespace dock {

// The active tab's navigation actions ("back", "forward", "home", ...).
void carrier_navigate(fw::App& app, std::string_view action);

}  // namespace dock
