#pragma once
// Reads of the cookie store all webviews share.

#include "framework/platform.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace cockpit_link {

// The answer of one store read: the cookies, or why none came.
struct StoreRead {
  std::optional<std::vector<fw::Cookie>> cookies;
  std::string why;  // "asked_on_main_thread", "not_dispatched", "timeout" when no cookies
};

// Reads the store all webviews share from a worker thread: posts the read to
// the main thread and waits at most `timeout`.
StoreRead read_cookie_store(fw::App& app, std::chrono::milliseconds timeout);

}  // namespace cockpit_link
