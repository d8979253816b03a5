#pragma once
// The tables that the subsystems above the dock write and the dock reads:
// the cockpit link's session clocks, the documents' e-signature stamp, the
// keychain's texted-code asks and sign-in presses. The dock's snapshot shows
// the clocks and the asks, its new-window routing reads the stamp, and a
// carrier's sign-in resets its presses. They are the application's dock's
// own, so a second application in the process has a board of its own.
//
// Each table has its own lock, a leaf lock that is never held while DOCK is
// taken; only the dock snapshot takes them under DOCK, one after another.

#include "base/guarded.h"
#include "framework/platform.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace dock {

// One carrier's session lifetime; serialised in this key order.
struct SessionClock {
  std::string kind;  // "session" for the sign-in session cookie, "return" for the others
  std::string anchor;
  std::int64_t secs = 0;  // whole seconds left; zero or negative once run out
  bool operator==(const SessionClock&) const = default;
};

// An open texted-code ask of one carrier tab.
struct PinAsk {
  std::string label;
  std::uint32_t len = 0;
  std::string kind;
  std::string page;
  // Who raised it, taken natively when it was told, never from the page:
  // the asking page's origin and which page load of its tab that page is.
  // Never published.
  std::string origin;
  std::uint64_t load = 0;
};

struct Board {
  // Carrier id -> its session clock. Written by the cockpit link.
  base::Guarded<std::map<std::string, SessionClock>> SESSION_CLOCKS;
  // When an F&G e-signature was last reported running (ms since the epoch);
  // 0 for none. Written by the carrier documents.
  std::atomic<std::uint64_t> FG_ESIGN_RUNNING_AT{0};
  // Webview label of the asking tab -> its open texted-code ask. Written by
  // the keychain.
  base::Guarded<std::map<std::string, PinAsk>> PIN_ASKS;
  // Keychain slot (the carrier id) -> automatic sign-in presses since the
  // last fill; reset when the carrier signs in.
  base::Guarded<std::map<std::string, std::uint32_t>> KEYCHAIN_PRESSES;
};

// The application's board. Any thread.
Board& board(fw::App& app);

}  // namespace dock
