#pragma once
// Start-up threads: the cockpit waiter keeps the cockpit on the local splash
// until the start-up update check has settled and the cockpit server
// answers, then points the cockpit webview at its page and sees it arrive,
// trying again until it does and whenever the page's web process is lost
// later; the settle re-tiles lay the window out again while it settles; the
// quiet update thread runs the quiet update loop.

#include "framework/clock.h"
#include "framework/platform.h"
#include "shell/arrival.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace shell {

struct WaiterDeps {
  std::function<void()> gate_wait;                         // returns once updates allow
  std::function<bool(const std::string&)> server_answers;  // one probe, at most about 2 s
  std::function<void()> signal_waiting;                    // emits "cockpit-waiting"
  // Arms the arrival, then points the cockpit at an address.
  std::function<void(const std::string&)> navigate;
  // The armed navigation's outcome; Stalled when none came within the bound.
  std::function<ArrivalNews(std::chrono::milliseconds bound)> await_outcome;
  // After a commit: returns when the page is lost.
  std::function<ArrivalNews()> await_loss;
  // Puts the cockpit back on the splash (its page is gone, or a load hangs).
  std::function<void()> show_splash;
  const fw::Clock* clock = &fw::real_clock();
};

inline constexpr int kWaitingAfterFailures = 8;
inline constexpr int kProbePauseMs = 700;
// A navigation that has not committed by then is taken for lost: in some
// races the engine drops the request and tells nothing.
inline constexpr int kCommitBoundMs = 10'000;
// The pauses before each new try after a navigation came to nothing; the
// last one repeats. After a lost web process the try waits the same step of
// base::lost_process_pause instead.
inline constexpr std::array<int, 5> kRetryPausesMs{500, 1000, 2000, 4000, 8000};
// A page that stayed this long starts the pauses from the first again: one
// whose process dies on every load cannot spin.
inline constexpr int kSteadyPageMs = 60'000;
inline constexpr std::array<int, 5> kSettlePausesMs{120, 350, 800, 1600, 3000};

// The waiter's body (runs on its own thread): gate, then probe loop,
// navigation and its outcome, over again until the page commits and whenever
// it is lost; each step is written to the event log ("cockpit-arrival").
// `target` is the page restored after an update, or the cockpit address;
// once it answers with an error page, the cockpit address takes its place.
// Returns when its thread is stopped or the cockpit webview is gone.
void run_cockpit_waiter(const WaiterDeps& deps, const std::string& cockpit,
                        const std::string& target);

// The real dependencies for `app`: the update gate, the curl probe, the
// framework's emit, main-thread jobs that load the cockpit and the splash,
// and the application's cockpit arrival; all waits on `clock`, by default
// the application's.
WaiterDeps waiter_deps(const std::shared_ptr<fw::App>& app, const fw::Clock* clock = nullptr);

// The settle thread's body: five re-layouts posted after growing pauses.
void run_settle_retiles(std::shared_ptr<fw::App> app, const fw::Clock& clock = fw::real_clock());

// The quiet update thread's body.
void run_quiet_update_thread(std::shared_ptr<fw::App> app);

}  // namespace shell
