#pragma once
// The layout of the application's window: the cockpit, the strip above it and
// the dock.

#include "framework/platform.h"

namespace dock {

// The height of the strip above the cockpit that holds the menu bar, in
// logical points; the cockpit and the dock lie below it.
inline constexpr double kTitleStrip = 28;

// The cockpit's placement rectangle (its page pixels): the dock is shown
// there. Re-lays out.
void carrier_place(fw::App& app, double x, double y, double w, double h);
// Lays the application's window out for an inner size of w × h logical
// points. Main thread. The caller holds no dock lock.
void tile(fw::App& app, fw::Window& window, double width, double height);

// Re-lays out the window `main` from its real size, writes a "retile"
// geometry record and runs the dock audit, logging an escape once. Nothing
// when the window is missing or its size or scale cannot be read. Any thread:
// the work runs on the main thread. The caller holds no dock lock.
void retile(fw::App& app);

}  // namespace dock
