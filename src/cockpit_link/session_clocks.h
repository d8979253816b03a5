#pragma once
// Carrier session clocks: how long each carrier's sign-in still holds, read
// from the shared cookie store by a fixed table of cookie rules.

#include "dock/services.h"
#include "framework/clock.h"
#include "framework/json.h"
#include "framework/platform.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cockpit_link {

using dock::SessionClock;

struct ClockRule {
  std::string carrier;
  std::string host;  // the carrier's sign-in host, lower case
  std::string cookie;
  std::string kind;  // "session" or "return"
};

// The five rules, in the order they are tried, hosts from the host table.
std::vector<ClockRule> clock_rules();

struct ClockEntry {
  std::string carrier;
  SessionClock clock;
};
struct MarkerEntry {
  std::string host;
  std::int64_t age_s = 0;
};
struct ClockReading {
  std::vector<ClockEntry> entries;  // cookie order, then rule order
  std::vector<MarkerEntry> markers;
};

// Turns the store's cookies into clock entries and marker ages, measured
// against `now` (seconds since the epoch).
ClockReading apply_clock_rules(const std::vector<fw::Cookie>& cookies,
                               const std::vector<ClockRule>& rules, double now);
// One clock per carrier: "session" beats "return"; of one kind the one that
// runs out first; on a tie the earlier.
std::map<std::string, SessionClock> fold_clocks(const std::vector<ClockEntry>& entries);
// {"days": age in days to one decimal, halves away from zero; "host"}.
fw::OrderedJson persistence_entry(const MarkerEntry& m);
// The "session-persistence" record's data.
fw::Json persistence_record(const std::vector<MarkerEntry>& markers);

struct ClockTable {
  std::map<std::string, SessionClock> clocks;
  std::vector<MarkerEntry> markers;
};
// Reads the store (at most `timeout`); none, logged as "session-clock-read",
// when no answer came.
std::optional<ClockTable> read_session_clocks(
    fw::App& app, const fw::Clock& clock,
    std::chrono::milliseconds timeout = std::chrono::seconds(6));

// What the watch remembers between passes.
struct WatchMemory {
  std::map<std::string, std::string> last_logged;
  bool persistence_written = false;
};
// One pass: read, log, replace the dock board's session clocks and emit `dock` on a change.
void session_watch_pass(fw::App& app, const fw::Clock& clock, WatchMemory& memory,
                        std::chrono::milliseconds timeout = std::chrono::seconds(6));

}  // namespace cockpit_link
