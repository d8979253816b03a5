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
#include <utility>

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

// Each table is written only through the functions named for it here, so
// its writers can be found; a reader gets a copy.
class Board {
 public:
  // Carrier id -> its session clock. Written by the cockpit link, whole;
  // false, and nothing changed, when they are the clocks already held.
  bool replace_session_clocks(const std::map<std::string, SessionClock>& clocks);
  std::map<std::string, SessionClock> session_clocks() const;

  // When an F&G e-signature was last reported running (ms since the epoch);
  // 0 for none. Written by the carrier documents.
  void stamp_esign_running(std::uint64_t at_ms);
  std::uint64_t esign_running_at() const;

  // Webview label of the asking tab -> its open texted-code ask. Written by
  // the keychain: `edit` runs on the table under its lock (no other lock
  // taken inside) and its result is returned.
  template <class Edit>
  auto edit_pin_asks(Edit&& edit) {
    auto asks = pin_asks_.lock();
    return std::forward<Edit>(edit)(*asks);
  }
  std::map<std::string, PinAsk> pin_asks() const;

  // Keychain slot (the carrier id) -> automatic sign-in presses since the
  // last fill. Written by the keychain through `edit`, as the asks; the dock
  // resets a carrier's when it signs in.
  template <class Edit>
  auto edit_keychain_presses(Edit&& edit) {
    auto presses = keychain_presses_.lock();
    return std::forward<Edit>(edit)(*presses);
  }
  std::map<std::string, std::uint32_t> keychain_presses() const;

 private:
  mutable base::Guarded<std::map<std::string, SessionClock>> session_clocks_;
  std::atomic<std::uint64_t> esign_running_at_{0};
  mutable base::Guarded<std::map<std::string, PinAsk>> pin_asks_;
  mutable base::Guarded<std::map<std::string, std::uint32_t>> keychain_presses_;
};

// The application's board. Any thread.
Board& board(fw::App& app);

}  // namespace dock
