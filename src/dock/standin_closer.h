#pragma once
// The closer that takes a stand-in popup window away after ten minutes, in
// the earlier stand-in mode.

#include "framework/clock.h"
#include "framework/platform.h"

#include <chrono>
#include <memory>
#include <string>

namespace dock {

// How long a stand-in popup window lives when the closer is on.
inline constexpr std::chrono::seconds kStandInLifetime{600};

// The closer's body: sleeps the lifetime on `clock`, then posts one job that
// asks the window `label` to close as a user's close would, when it still
// exists. Ignores every failure and logs nothing.
void stand_in_closer(const std::weak_ptr<fw::App>& app, const std::string& label,
                     const fw::Clock& clock);
// Runs the closer on a thread the application owns; the clock must outlive
// the application.
void start_stand_in_closer(const std::shared_ptr<fw::App>& app, std::string label,
                           const fw::Clock& clock = fw::real_clock());

}  // namespace dock
