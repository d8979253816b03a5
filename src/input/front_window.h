#pragma once
// Before any native event is posted: wait until the window `main` is the
// active window with the keyboard. Polls on the main thread, asks once for
// the focus of `main` when it is still not in front 450 ms into the wait,
// and gives up after a failed poll that began later than 899 ms. Never fails:
// the report says what happened and delivery goes on either way.

#include "framework/clock.h"
#include "framework/json.h"
#include "framework/platform.h"

#include <functional>

namespace input {

struct FrontProbe {
  std::function<bool()> in_front;  // one poll; waits at most 400 ms
  std::function<void()> refocus;   // posts the focus request, awaits nothing
};

// The report: `front_after_ms` (null when it gave up), `front_at_start`, `refocused`.
fw::Json wait_front(const FrontProbe& probe, const fw::Clock& clock);

// The probe of the real window `main`.
FrontProbe main_window_probe(fw::App& app);

// wait_front on the window `main` with the real clock.
fw::Json mac_wait_front(fw::App& app);

}  // namespace input
