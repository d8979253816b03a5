#pragma once
// Links handed to the desktop's default browser: the address checks, the
// opener run as a child process from an argument vector, and the command
// body. The opener is a dependency so tests can stand in a script for it.

#include "framework/json.h"
#include "framework/runtime.h"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace cockpit_link {

struct OpenerDeps {
  std::string program = "xdg-open";  // found on PATH
  // xdg-open hands over to the desktop's handler and returns; a handler that
  // hangs must not hold its caller forever.
  std::chrono::milliseconds limit{30'000};
};

// Why an address may not go to the opener, or none when it may: it must be
// an absolute address with a host whose scheme is one of `schemes` (lower
// case, as written), with no control character or blank anywhere in it.
std::optional<std::string> browser_address_refusal(std::string_view address,
                                                   std::initializer_list<std::string_view> schemes);

// The same for links the cockpit's pop-ups hand on (the caller chose them):
// http, https (with a host) or mailto, scheme in any case, no control
// character.
std::optional<std::string> handoff_refusal(std::string_view address);

// Runs the opener with the address as its one argument and waits for it:
// none on success, else the error text.
std::optional<std::string> open_in_system_browser_checked(const std::string& address,
                                                          const OpenerDeps& deps = {});

// open_external's answer: refusals and launcher failures are answers, not
// errors.
fw::Json open_external_answer(fw::Runtime& pool, const std::string& url,
                              const OpenerDeps& deps = {});

}  // namespace cockpit_link
