#pragma once
// The window-event hook: keeps the layout right when a window changes size
// or moves to a screen of another scale. Every other event is ignored.

#include "framework/platform.h"

namespace shell {

// Main thread (the framework delivers window events there).
void on_window_event(fw::App& app, fw::Window& window, const fw::WindowEvent& event);

}  // namespace shell
