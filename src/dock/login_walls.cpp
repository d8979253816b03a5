/*
 * Tracks the sign-in form each dock tab stands on and decides when it needs a fresh one. Page
 * reports feed login_wall_upkeep, which keeps one wall per key, and note_login_submit stamps
 * submits; a new form soon after a submit becomes a discarded mark. The watcher calls
 * maybe_remint_login, which decides under the wall lock and loads or rebuilds after releasing it.
 * The wall, submit and discard tables are locked one at a time, never nested.
 */
#include "dock/login_walls.h"

#include "base/evlog.h"
#include "base/text.h"
#include "dock/dock_clock.h"
#include "dock/main_job.h"
#include "dock/registry.h"
#include "dock/snapshot.h"
#include "dock/state.h"
#include "dock/url_rules.h"
#include "dock/watch.h"
#include "framework/env.h"

#include <charconv>
#include <chrono>

namespace dock {

// For "/login?a=1&state=xyz#top" the result is "xyz"; a piece such as "mystate=1" does not match.
// A missing value and an empty one both give the empty text.
std::string form_state(std::string_view href) {
  href = href.substr(0, href.find('#'));
  const size_t q = href.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = href.substr(q + 1);
  query = query.substr(0, query.find('?'));
  while (true) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (piece.size() >= 6 && piece.starts_with("state=")) return std::string(piece.substr(6));
    if (amp == std::string_view::npos) return {};
    query = query.substr(amp + 1);
  }
}

std::uint64_t login_stale_secs() {
  constexpr std::uint64_t kDefault = 600;
  auto raw = fw::env_get("ZAV_LOGIN_STALE_S");
  if (!raw) return kDefault;
  std::string text = fw::trim_ws(*raw);
  std::string_view digits = text;
  // from_chars accepts no plus sign, so one is stripped here: "+90" gives 90, while "++90" and
  // "90s" give the default.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return kDefault;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size() || v == 0) return kDefault;
  return v;
}

namespace {

// Marks a discard when a submit at most 90 s old is followed by a different form, say state "a"
// replaced by "b" after 12 s. Both states must be non-empty, as an absent one proves no change.
void discard_rule(fw::App& app, const std::string& key, const std::string& old_state,
                  const std::string& new_state) {
  std::uint64_t ago = 0;
  {
    auto submits = state(app).LOGIN_SUBMITS.lock();
    auto it = submits->find(key);
    if (it == submits->end()) return;
    ago = steady_secs_since(app, it->second);
    if (ago > kDiscardWindowSecs || old_state.empty() || new_state.empty() ||
        new_state == old_state)
      return;
    // The submit is used up, so one submit accounts for at most one discard.
    submits->erase(it);
  }
  // Every discard is logged, but the dock is emitted only when the mark is new.
  const bool fresh = state(app).LOGIN_DISCARDED.lock()->insert(key).second;
  base::evlog("login-discarded",
              fw::Json{{"dock", key}, {"new_form", true}, {"submitted_s_ago", ago}});
  if (fresh) emit_dock(app);
}

}  // namespace

void login_wall_upkeep(fw::App& app, const std::string& key, const PageInfo& info) {
  // A page still loading may not show its password box yet, so its report must not clear the wall.
  if (!info.ready) return;
  if (!info.has_password) {
    state(app).LOGIN_WALLS.lock()->erase(key);
    state(app).LOGIN_SUBMITS.lock()->erase(key);
    const bool was_marked = state(app).LOGIN_DISCARDED.lock()->erase(key) > 0;
    if (was_marked) emit_dock(app);
    return;
  }
  const std::string form = form_state(info.href);
  std::string old_state;
  {
    auto walls = state(app).LOGIN_WALLS.lock();
    auto it = walls->find(key);
    // The same form keeps its wall, so the waiting time and re-mint notes run on across reports.
    if (it != walls->end() && it->second.state == form) {
      LoginWall& wall = it->second;
      // Once true, touched stays true for this form, whatever later reports say.
      if (info.touched == true)
        wall.touched = true;
      else if (!wall.touched)
        wall.touched = info.touched;
      return;
    }
    LoginWall fresh;
    fresh.state = form;
    fresh.first_seen = dock_steady_ms(app);
    fresh.touched = info.touched;
    // A replaced form starts a new wait but inherits the re-mint count, so the cap spans
    // successive forms until the password box goes away.
    if (it != walls->end()) {
      old_state = it->second.state;
      fresh.remints = it->second.remints;
    }
    (*walls)[key] = std::move(fresh);
  }
  discard_rule(app, key, old_state, form);
}

// A later callback overwrites the stamp, so the discard window runs from the latest one.
void note_login_submit(fw::App& app, const std::string& key, std::string_view url) {
  const std::string k = url_key(url);
  if (base::contains(k, "/authorize/resume") || base::contains(k, "/logincallback") ||
      base::contains(k, "/login/callback"))
    (*state(app).LOGIN_SUBMITS.lock())[key] = dock_steady_ms(app);
}

// The stuck test comes first, so a form unchanged 25 s after its re-mint leads to a rebuild rather
// than another load. Without a recent re-mint, an untouched form first seen 601 s ago is re-minted
// under the default 600.
RemintDecision decide_remint(const LoginWall& wall, std::int64_t now_ms, std::uint64_t stale_secs) {
  auto secs_since = [now_ms](std::int64_t since) {
    // A negative difference counts as 0; cast to unsigned it would look like an enormous wait.
    const std::int64_t d = now_ms - since;
    return d > 0 ? static_cast<std::uint64_t>(d / 1000) : std::uint64_t{0};
  };
  RemintDecision d;
  d.waited_s = secs_since(wall.first_seen);
  std::optional<std::uint64_t> since;
  if (wall.reminted_at) since = secs_since(*wall.reminted_at);
  if (since && *since >= kStuckAfterSecs && wall.remint_state && wall.state == *wall.remint_state) {
    d.act = RemintDecision::Act::Stuck;
    d.since_remint_s = *since;
    return d;
  }
  // Anything but a definite "untouched" blocks the re-mint, because the reload would throw away
  // what was typed.
  if (wall.touched != false || d.waited_s < stale_secs) return d;
  // The wait is still past the stale limit right after a re-mint, so without this the next pass
  // would load again.
  if (since && *since < kRemintSpacingSecs) return d;
  if (wall.remints >= kMaxRemints) return d;
  d.act = RemintDecision::Act::Remint;
  d.attempt = wall.remints + 1;
  return d;
}

void maybe_remint_login(fw::App& app, const std::string& label, const std::string& carrier,
                        const std::string& key) {
  const std::uint64_t stale = login_stale_secs();
  RemintDecision d;
  {
    // One hold: the decision and the wall's change are one step.
    auto walls = state(app).LOGIN_WALLS.lock();
    auto it = walls->find(key);
    if (it == walls->end()) return;
    LoginWall& wall = it->second;
    const std::int64_t now = dock_steady_ms(app);
    d = decide_remint(wall, now, stale);
    if (d.act == RemintDecision::Act::Stuck) {
      // Clearing both notes makes one re-mint report stuck only once; the count stays.
      wall.reminted_at.reset();
      wall.remint_state.reset();
    } else if (d.act == RemintDecision::Act::Remint) {
      wall.reminted_at = now;
      wall.remint_state = wall.state;
      wall.remints += 1;
    }
  }

  if (d.act == RemintDecision::Act::Stuck) {
    // With the recovery budget spent, the stuck form is logged but the tab is not rebuilt.
    const bool rebuilding = recovery_count(app, key) < kRecoveryBudget;
    base::evlog("login-remint-stuck", fw::Json{{"carrier", carrier},
                                               {"dock", key},
                                               {"rebuilding", rebuilding},
                                               {"waited_s", d.since_remint_s}});
    if (rebuilding) recover_dock_tab(app, carrier, key, "stale_login");
    return;
  }
  if (d.act != RemintDecision::Act::Remint) return;

  const std::string home = tab_home_url(carrier, tab_for_key(key));
  base::evlog("login-remint", fw::Json{{"age_s", d.waited_s},
                                       {"attempt", d.attempt},
                                       {"carrier", carrier},
                                       {"dock", key},
                                       {"to", base::redact_url(home)}});
  // The webview is a main-thread object: the watcher hands the load over,
  // naming the view by label so a late job finds a closed one gone.
  on_main(app, [weak = app.weak_from_this(), label, home] {
    if (auto a = weak.lock())
      if (auto v = a->webview(label)) (void)v->load(home);
  });
}

}  // namespace dock
