#pragma once
// The cockpit link's long-lived threads, and the hand-off to the system browser.

#include "framework/platform.h"

#include <memory>
#include <string>

namespace cockpit_link {

// Each starts one thread the application owns and returns at once: the
// cookie mirror (every 3 s), the session watch (every 30 s), the live socket.
// The application stops and joins them when its loop ends.
void start_session_cookie_refresh(const std::shared_ptr<fw::App>& app);
void start_session_watch(const std::shared_ptr<fw::App>& app);
void spawn_live_socket(const std::shared_ptr<fw::App>& app);

// Hands `address` to the desktop's opener on the blocking pool, then writes
// "system-browser-open" {url, ok, error} (also when the full pool refuses
// the hand-off). Returns at once.
void open_in_system_browser(fw::App& app, const std::string& address);

}  // namespace cockpit_link
