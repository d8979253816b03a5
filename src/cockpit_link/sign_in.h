#pragma once
// The agent's sign-in inside the cockpit webview: agent_login_begin sends the
// cockpit to the onboarding application's /login, and a return watch brings it
// back to the cockpit address once the agent has left the sign-in pages.

#include "framework/clock.h"
#include "framework/platform.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

namespace cockpit_link {

struct ReturnWatch {
  std::string cockpit_origin;     // "" when the cockpit address has none
  std::string onboarding_origin;  // "" when there is none
  std::string cockpit_address;    // where the watch sends the cockpit back
};

struct WatchDeps {
  // The cockpit webview's address, or none while it can't be read.
  std::function<std::optional<std::string>()> cockpit_address;
  // Posts the cockpit's navigation; false when it could not be posted.
  std::function<bool(const std::string&)> navigate;
  const fw::Clock* clock = nullptr;
  std::chrono::milliseconds poll{900};
  std::chrono::milliseconds limit{300'000};
};

// The watch's outcome: "already_cockpit", "redirect_to_cockpit" or
// "timed_out_on_login" (also logged as "agent-login-return").
std::string return_watch_loop(const ReturnWatch& watch, const WatchDeps& deps,
                              const std::stop_token& stop);

// True when `path` is one of the sign-in pages ("/login" and below, or any
// path that begins with those six bytes).
bool on_login_path(std::string_view path);

}  // namespace cockpit_link
