#pragma once
// What a view does when its web process ends (a crash, the memory killer,
// the engine's own kill): the shell loads the address it showed again, on
// its own, at most kProcessRecoveries times within kProcessRecoveryWindow on
// the App's clock; past that it gives up and leaves the view as it is.
//
// The address goes in as a fresh load (Webview::load, a GET), never a
// reload: a reload would send an application form's POST again when the
// page was its answer.
//
// Each loss, recovery, failed recovery and give-up is an event-log record
// ("web-process-lost", "web-process-recovered", "web-process-recover-failed",
// "web-process-gave-up") naming the view, the reason and the address
// shortened by redact_url.

#include "framework/platform.h"

#include <chrono>

namespace base {

inline constexpr int kProcessRecoveries = 3;
inline constexpr std::chrono::seconds kProcessRecoveryWindow{60};

// Wraps a view's page-load handler (`inner` may be empty; it sees every
// stage first). Each call makes a handler with a budget of its own: give
// each view its own. Main thread, as every page-load handler.
fw::PageLoadHandler recover_lost_process(fw::App& app, fw::PageLoadHandler inner = {});

}  // namespace base
