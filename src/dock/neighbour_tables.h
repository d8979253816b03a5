#pragma once
// Tables of the cockpit link and of trusted input that the dock reads or
// resets. Their writers belong to those subsystems; each table has its own
// lock, a leaf lock that is never held while DOCK is taken. Only the dock
// snapshot takes them under DOCK, one after another.

#include "dock/guarded.h"
#include "input/services.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace cockpit {

// One carrier's session lifetime; serialised in this key order.
struct SessionClock {
  std::string kind;   // "session" for the sign-in session cookie, "return" for the others
  std::string anchor;
  std::int64_t secs = 0;  // whole seconds left; zero or negative once run out
  bool operator==(const SessionClock&) const = default;
};

// Carrier id -> its session clock.
extern dock::Guarded<std::map<std::string, SessionClock>> SESSION_CLOCKS;

// When an F&G e-signature was last reported running (ms since the epoch);
// 0 for none.
extern std::atomic<std::uint64_t> FG_ESIGN_RUNNING_AT;

}  // namespace cockpit

namespace input {

// Webview label of the asking tab -> its open texted-code ask.
extern dock::Guarded<std::map<std::string, PinAsk>> PIN_ASKS;

// Keychain slot (the carrier id) -> automatic sign-in presses since the last
// fill; reset when the carrier signs in.
extern dock::Guarded<std::map<std::string, std::uint32_t>> KEYCHAIN_PRESSES;

}  // namespace input
