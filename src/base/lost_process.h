#pragma once
// What a view does when its web process ends (a crash, the memory killer,
// the engine's own kill): the shell loads the address it showed again, on
// its own, at most kProcessRecoveries times within kProcessRecoveryWindow on
// the App's clock; past that it gives up and leaves the view as it is.
//
// Each reload waits lost_process_pause first, counted from the loss: a
// process that dies as it starts, retried at once, gives the engine's
// launcher another chance to end the whole shell with it.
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

#include <array>
#include <chrono>
#include <functional>
#include <string>

namespace base {

inline constexpr int kProcessRecoveries = 3;
inline constexpr std::chrono::seconds kProcessRecoveryWindow{60};
// The pauses before the reloads after lost processes in a row; the last
// repeats. Every reload after a lost web process waits one of these.
inline constexpr std::array<std::chrono::milliseconds, 4> kLostProcessPauses{
    std::chrono::milliseconds{1000}, std::chrono::milliseconds{2000},
    std::chrono::milliseconds{4000}, std::chrono::milliseconds{8000}};

// The pause before the nth reload in a row after a lost process (n from 0).
std::chrono::milliseconds lost_process_pause(std::size_t nth);

// Told once a view is given up (main thread, after "web-process-gave-up"):
// the address it showed and why its last process ended.
using GaveUpHandler =
    std::function<void(fw::Webview&, const std::string& address, const std::string& reason)>;

// Wraps a view's page-load handler (`inner` may be empty; it sees every
// stage first). Each call makes a handler with a budget of its own: give
// each view its own. Main thread, as every page-load handler. A load the
// view starts during the pause (a reload asked by hand) stands for the
// recovery's.
fw::PageLoadHandler recover_lost_process(fw::App& app, fw::PageLoadHandler inner = {},
                                         GaveUpHandler gave_up = {});

}  // namespace base
