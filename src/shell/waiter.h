#pragma once
// Short-lived start-up threads: the cockpit waiter keeps the cockpit on the
// local splash until the start-up update check has settled and the cockpit
// server answers, then points the cockpit webview at its page; the settle
// re-tiles lay the window out again while it settles; the quiet update
// thread runs the quiet update loop.

#include "framework/clock.h"
#include "framework/platform.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace shell {

struct WaiterDeps {
  std::function<void()> gate_wait;                         // returns once updates allow
  std::function<bool(const std::string&)> server_answers;  // one probe, at most about 2 s
  std::function<void()> signal_waiting;                    // emits "cockpit-waiting"
  std::function<void(const std::string&)> navigate;        // points the cockpit at an address
  const fw::Clock* clock = &fw::real_clock();
};

inline constexpr int kWaitingAfterFailures = 8;
inline constexpr int kProbePauseMs = 700;
inline constexpr std::array<int, 5> kSettlePausesMs{120, 350, 800, 1600, 3000};

// The waiter's body (runs on its own thread): gate, probe loop, navigation.
void run_cockpit_waiter(const WaiterDeps& deps, const std::string& cockpit,
                        const std::string& target);

// The real dependencies for `app`: the update gate on `clock`, the curl
// probe, the framework's emit and a main-thread job that loads the cockpit.
WaiterDeps waiter_deps(const std::shared_ptr<fw::App>& app,
                       const fw::Clock& clock = fw::real_clock());

// The settle thread's body: five re-layouts posted after growing pauses.
void run_settle_retiles(std::shared_ptr<fw::App> app, const fw::Clock& clock = fw::real_clock());

// The quiet update thread's body.
void run_quiet_update_thread(std::shared_ptr<fw::App> app);

}  // namespace shell
