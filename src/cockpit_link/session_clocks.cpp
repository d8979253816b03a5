/*
 * Turns the expiry times of carrier sign-in cookies into one countdown per carrier and passes it
 * to the dock. A watch pass reads the cookie store, matches the cookies against the rule table,
 * folds the matches, logs what changed and replaces the board's clocks. The same reading yields
 * the ages of marker cookies, logged once per WatchMemory. The caller must keep one WatchMemory
 * across passes, since it alone holds what was already logged.
 */
#include "cockpit_link/session_clocks.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/text.h"
#include "cockpit_link/cookie_store.h"
#include "cockpit_link/services.h"
#include "dock/services.h"

#include <algorithm>
#include <cmath>

namespace cockpit_link {

namespace {

constexpr const char* kMarker = "zav_persist";
constexpr double kMarkerLifetime = 31'536'000.0;

std::string normal_domain(std::string_view d) {
  while (!d.empty() && d.front() == '.') d.remove_prefix(1);
  return base::ascii_lower(d);
}

}  // namespace

std::vector<ClockRule> clock_rules() {
  using dock::HostRole;
  const std::string nl = dock::dock_host(HostRole::NationalLifeSigninHost);
  const std::string fg = dock::dock_host(HostRole::FgSigninHost);
  const std::string amer = dock::dock_host(HostRole::AmerSigninHost);
  return {
      {"nationallife", nl, "auth0", "session"}, {"fg", fg, "auth0", "session"},
      {"fg", fg, "auth0-mf", "return"},         {"amer", amer, "RememberMe", "return"},
      {"amer", amer, "BypassTwoFA", "return"},
  };
}

ClockReading apply_clock_rules(const std::vector<fw::Cookie>& cookies,
                               const std::vector<ClockRule>& rules, double now) {
  ClockReading out;
  for (const auto& c : cookies) {
    const std::string domain = normal_domain(c.domain);
    if (c.name == kMarker) {
      // The expiry less the fixed lifetime is taken as the moment the marker was set: one that
      // expires at 31,537,000 was set at 1,000, so at 87,400 its age is 86,400 s.
      if (c.expires && !domain.empty())
        out.markers.push_back(
            {domain, static_cast<std::int64_t>(std::trunc(now - (*c.expires - kMarkerLifetime)))});
      continue;
    }
    // Without an expiry there is nothing to count down to, so the cookie yields no clock.
    if (!c.expires) continue;
    for (const auto& r : rules) {
      if (r.cookie != c.name) continue;
      // The sign-in host itself, or a parent domain of it at a dot boundary.
      if (!base::cookie_domain_matches(domain, normal_domain(r.host))) continue;
      out.entries.push_back(
          {r.carrier, SessionClock{r.kind, r.host + "/" + r.cookie,
                                   static_cast<std::int64_t>(std::trunc(*c.expires - now))}});
    }
  }
  return out;
}

std::map<std::string, SessionClock> fold_clocks(const std::vector<ClockEntry>& entries) {
  std::map<std::string, SessionClock> out;
  for (const auto& e : entries) {
    auto [it, fresh] = out.emplace(e.carrier, e.clock);
    if (fresh) continue;
    const SessionClock& held = it->second;
    // Within one carrier, "return" 50 s followed by "session" 900 s leaves the session; a later
    // "session" 300 s replaces it, and a later "return" 10 s does not.
    if ((e.clock.kind == held.kind && e.clock.secs < held.secs) ||
        (e.clock.kind != held.kind && e.clock.kind == "session"))
      it->second = e.clock;
  }
  return out;
}

fw::OrderedJson persistence_entry(const MarkerEntry& m) {
  // 100,000 s is about 1.157 days; times ten and rounded gives 12, so 1.2 is recorded.
  const double days = std::round(static_cast<double>(m.age_s) / 86400.0 * 10.0) / 10.0;
  fw::OrderedJson j;
  j["days"] = days;
  j["host"] = m.host;
  return j;
}

fw::Json persistence_record(const std::vector<MarkerEntry>& markers) {
  std::vector<MarkerEntry> sorted = markers;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.host < b.host; });
  fw::Json by_origin = fw::Json::array();
  double oldest = 0;
  for (const auto& m : sorted) {
    auto e = persistence_entry(m);
    oldest = std::max(oldest, e["days"].get<double>());
    // The entry is an OrderedJson, so it goes through text to become the plain Json the array
    // holds.
    by_origin.push_back(fw::Json::parse(e.dump()));
  }
  return {{"by_origin", by_origin},
          {"marker", kMarker},
          {"oldest_days", oldest},
          {"origins", sorted.size()}};
}

std::optional<ClockTable> read_session_clocks(fw::App& app, const fw::Clock& clock,
                                              std::chrono::milliseconds timeout) {
  const double now = static_cast<double>(std::max<std::int64_t>(clock.system_ms(), 0)) / 1000.0;
  auto read = read_cookie_store(app, timeout);
  if (!read.cookies) {
    base::evlog("session-clock-read", fw::Json{{"ok", false}, {"why", read.why}});
    return std::nullopt;
  }
  auto reading = apply_clock_rules(*read.cookies, clock_rules(), now);
  return ClockTable{fold_clocks(reading.entries), std::move(reading.markers)};
}

void session_watch_pass(fw::App& app, const fw::Clock& clock, WatchMemory& memory,
                        std::chrono::milliseconds timeout) {
  auto table = read_session_clocks(app, clock, timeout);
  // A failed read leaves the board and the memory as they were; passing on an empty table instead
  // would drop clocks that may still hold.
  if (!table) return;
  if (!memory.persistence_written) {
    base::evlog("session-persistence", persistence_record(table->markers));
    memory.persistence_written = true;
  }
  for (const auto& [carrier, c] : table->clocks) {
    // Whole minutes keep the log quiet: 3,599 s and 3,540 s both give 59, so the second of two
    // such passes writes nothing.
    const std::int64_t minutes = c.secs / 60;
    std::string signature = c.kind + "|" + c.anchor + "|" + std::to_string(minutes);
    // A carrier seen for the first time gets an empty string here, which no signature equals, so
    // its first clock is always logged.
    auto& last = memory.last_logged[carrier];
    if (last == signature) continue;
    last = signature;
    base::evlog(
        "session-clock",
        fw::Json{
            {"anchor", c.anchor}, {"carrier", carrier}, {"kind", c.kind}, {"minutes", minutes}});
  }
  // Replaced whole under its own lock, released before the snapshot takes DOCK.
  if (!dock::board(app).replace_session_clocks(table->clocks)) return;
  dock::emit_dock(app);
}

}  // namespace cockpit_link
