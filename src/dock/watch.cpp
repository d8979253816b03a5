/*
 * Polls the carrier webviews' addresses and acts on what repeats. A background loop runs
 * watch_pass with a 1.2 second sleep before each pass; the pass copies labels and addresses on the
 * main thread, then feeds them one by one to note_url, which stores the address, counts or clears
 * error sightings and updates sign-in streaks. Enough error sightings in a row lead to
 * recover_dock_tab, which closes and rebuilds the tab. Dock state, recovery counts and recovery
 * times have separate locks, held for short blocks and released before events are emitted or tabs
 * rebuilt.
 */
#include "dock/watch.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/text.h"
#include "dock/address_tests.h"
#include "dock/dock_clock.h"
#include "dock/hosts.h"
#include "dock/layout.h"
#include "dock/login_walls.h"
#include "dock/main_job.h"
#include "dock/pages.h"
#include "dock/registry.h"
#include "dock/services.h"
#include "dock/snapshot.h"
#include "dock/state.h"
#include "dock/tabs.h"
#include "dock/url_rules.h"
#include "framework/url.h"

#include <chrono>
#include <utility>
#include <vector>

namespace dock {

std::uint32_t recovery_count(fw::App& app, std::string_view key) {
  auto counts = state(app).RECOVERY_COUNTS.lock();
  auto it = counts->find(std::string(key));
  return it == counts->end() ? 0 : it->second;
}

// The path is compared in lower case and without query or fragment, so
// /login/%5Ccommon%5Clogout?x=1 matches. That page counts only over https on one host, while a
// path such as /samlp/abc/logout counts whatever the host.
std::optional<std::string> error_kind(std::string_view address) {
  const std::string lower = base::unicode_lower(address);
  std::string_view rest;
  if (!base::after_scheme(lower, rest)) return std::nullopt;
  std::string path = "/";
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    std::string_view after = rest.substr(slash + 1);
    path += after.substr(0, after.find_first_of("?#"));
  }
  if (path == "/login/\\common\\logout" || path == "/login/%5ccommon%5clogout") {
    const auto parsed = base::parse_web_address(address);
    if (parsed && parsed->scheme == "https" &&
        parsed->host == host_settings()->fg_sales_portal_host)
      return "fg_legacy_login_error";
  }
  if (path.starts_with("/samlp/") && path.ends_with("/logout")) return "saml_logout";
  return std::nullopt;
}

namespace {

// Acts on the third sighting in a row, then stays quiet while the record stands. With no refill
// and both recoveries let through, successive records see counts 0, 1 and 2: the first two start a
// recovery, the third is stored with recovering false and the tab is left as it is.
void note_error(fw::App& app, const std::string& key, const std::string& carrier,
                const std::string& address, const std::string& kind) {
  std::uint32_t sightings = 0;
  bool recorded = false;
  {
    auto d = state(app).DOCK.lock();
    sightings = ++d->error_streak[key];
    recorded = d->errored.contains(key);
  }
  if (sightings < kSightingsBeforeRecord || recorded) return;

  std::optional<std::uint64_t> since_last;
  {
    auto times = state(app).RECOVERY_TIMES.lock();
    if (auto it = times->find(key); it != times->end())
      since_last = steady_secs_since(app, it->second);
  }
  // After 600 seconds without a recovery the spent count is dropped before it is read below, so
  // this record starts with a full budget of two.
  if (since_last && *since_last >= kBudgetRefillSecs) {
    state(app).RECOVERY_COUNTS.lock()->erase(key);
    base::evlog("dock-error-budget-refill",
                fw::Json{{"carrier", carrier}, {"dock", key}, {"since_last_s", *since_last}});
  }
  const std::uint32_t count = recovery_count(app, key);
  const bool recovering = count < kRecoveryBudget;
  const std::string redacted = base::redact_url(address);
  {
    auto d = state(app).DOCK.lock();
    d->errored[key] = DockError{kind, redacted, dock_now_ms(app), count, recovering};
  }
  base::evlog("dock-error-page", fw::Json{{"carrier", carrier},
                                          {"dock", key},
                                          {"href", redacted},
                                          {"kind", kind},
                                          {"recoveries", count},
                                          {"recovering", recovering}});
  emit_dock(app);
  if (recovering) recover_dock_tab(app, carrier, key, kind);
}

void note_clean(fw::App& app, const std::string& key, const std::string& address) {
  bool cleared = false;
  {
    auto d = state(app).DOCK.lock();
    // Error sightings must be consecutive: one other address starts the count again from zero.
    d->error_streak.erase(key);
    // A tab given up still shows the address its lost page had.
    if (d->given_up.contains(key)) return;
    cleared = d->errored.erase(key) > 0;
  }
  if (!cleared) return;
  base::evlog("dock-error-cleared", fw::Json{{"dock", key}, {"href", base::redact_url(address)}});
  emit_dock(app);
}

// Weighs the address against the page's last report for the same url_key. Streaks belong to the
// carrier, not the tab, so two tabs of one carrier can add two sightings in one pass, and a
// sighting counted for one side wipes the other side's streak.
void note_status(fw::App& app, const std::string& key, const std::string& carrier_id,
                 const std::string& address) {
  std::string who, status;
  if (is_platform_url(address) && carrier(carrier_id)) {
    who = carrier_id;
    status = "in";
  } else if (auto c = classify(address)) {
    who = c->carrier;
    status = c->status;
  } else {
    return;
  }
  const std::string key_of_address = url_key(address);
  const auto report = last_report_for(app, key);
  if (status == "in") {
    // A missing or stale report, or a password field, makes this sighting count for nothing; both
    // streaks stay as they were.
    if (!report || report->has_password || report->url_key != key_of_address) return;
    std::uint32_t streak = 0;
    {
      auto d = state(app).DOCK.lock();
      d->out_streak.erase(who);
      streak = ++d->in_streak[who];
    }
    if (streak >= kInConfirmations) set_status(app, who, "in");
    return;
  }
  const bool matched = report && report->url_key == key_of_address;
  std::uint32_t streak = 0;
  {
    auto d = state(app).DOCK.lock();
    d->in_streak.erase(who);
    streak = ++d->out_streak[who];
  }
  // The key has no query, so /home?next=login can be out for classify and lengthen the streak, yet
  // not flip the status. The host is part of the key, so a sign-in word there does count.
  const bool sign_in_word = base::contains(key_of_address, "login") ||
                            base::contains(key_of_address, "signin") ||
                            base::contains(key_of_address, "sign-in");
  if (streak >= kOutSightings && matched && sign_in_word) set_status(app, who, "out");
}

}  // namespace

void note_url(fw::App& app, const std::string& key, const std::string& carrier,
              const std::string& address) {
  {
    auto d = state(app).DOCK.lock();
    d->urls[key] = address;
  }
  if (auto kind = error_kind(address))
    note_error(app, key, carrier, address, *kind);
  else
    note_clean(app, key, address);
  note_status(app, key, carrier, address);
}

void recover_dock_tab(fw::App& app, const std::string& carrier, const std::string& key,
                      std::string_view kind) {
  {
    // Test and stamp share one lock, so two callers cannot both start a rebuild at once. An
    // elapsed 44 still refuses, 45 passes. Stamp and count are spent before the close, so a failed
    // attempt uses them up too.
    auto times = state(app).RECOVERY_TIMES.lock();
    if (auto it = times->find(key);
        it != times->end() && steady_secs_since(app, it->second) <= kRecoverySpacingSecs)
      return;
    (*times)[key] = dock_steady_ms(app);
  }
  std::uint32_t attempt = 0;
  {
    auto counts = state(app).RECOVERY_COUNTS.lock();
    attempt = ++(*counts)[key];
  }
  const std::string tab = tab_for_key(key);
  base::evlog("dock-error-recover", fw::Json{{"attempt", attempt},
                                             {"carrier", carrier},
                                             {"dock", key},
                                             {"kind", std::string(kind)},
                                             {"to", base::redact_url(tab_home_url(carrier, tab))}});
  auto closed = close_on_main(app, [weak = app.weak_from_this(), carrier, tab] {
    if (auto a = weak.lock()) close_tab_view(*a, carrier, tab);
  });
  // The old view still stands: forgetting it now would leave it unowned
  // beside a rebuilt one.
  if (!closed) {
    base::evlog("dock-error-recover-failed",
                fw::Json{{"attempt", attempt}, {"carrier", carrier}, {"dock", key}});
    return;
  }
  purge_key(app, carrier, tab, key, attempt);
  if (ensure_tab(app, carrier, tab, std::nullopt))
    retile(app);
  else
    base::evlog("dock-error-recover-failed",
                fw::Json{{"attempt", attempt}, {"carrier", carrier}, {"dock", key}});
}

void watch_pass(fw::App& app) {
  using Seen = std::vector<std::pair<std::string, std::string>>;
  // Webviews are read on the main thread and copied out as plain strings, so the rest of the pass
  // holds no view. A missing window gives an empty list; no answer from the main thread gives no
  // list, and the pass ends.
  auto seen = on_main_value<Seen>(app, [weak = app.weak_from_this()]() -> Seen {
    Seen out;
    auto a = weak.lock();
    if (!a) return out;
    auto window = a->window("main");
    if (!window) return out;
    for (const auto& view : window->webviews()) {
      const std::string& label = view->label();
      if (!label.starts_with("carrier_") || label == "carrier_fg:docroad") continue;
      out.emplace_back(label, view->url());
    }
    return out;
  });
  if (!seen) return;
  std::string active;
  {
    // One copy of the active value serves the whole pass, so all labels are resolved against the
    // same one even if it changes meanwhile.
    auto d = state(app).DOCK.lock();
    active = d->active;
  }
  for (const auto& [label, raw] : *seen) {
    const std::string id = dock_id_for_label(label, active);
    const std::string key = dock_key_for_label(label, active);
    // Handed on in its serialised form: scheme and host lower-cased.
    const auto address = fw::parse_absolute_url(raw);
    if (!address) continue;
    note_url(app, key, id, *address);
    note_login_submit(app, key, *address);
    // note_url may have closed this tab for a rebuild that failed, so the label is looked up
    // afresh.
    if (app.webview(label)) maybe_remint_login(app, label, id, key);
  }
}

void watch_dock_urls(std::shared_ptr<fw::App> app) {
  // The thread holds the application weakly, so it never keeps it alive.
  // Its clock outlives it.
  std::weak_ptr<fw::App> weak = app;
  const fw::Clock& clock = app->clock();
  app.reset();
  for (;;) {
    if (!clock.sleep_for(std::chrono::milliseconds(1200))) return;
    // The strong reference lasts for one pass and is dropped before the next sleep, so the watch
    // does not hold the application while it waits.
    auto a = weak.lock();
    if (!a || a->loop_ended()) return;
    // A fault in one pass must not end the watch, but it is told.
    try {
      watch_pass(*a);
    } catch (const std::exception& e) {
      base::evlog("dock-watch-failed", fw::Json{{"error", e.what()}});
    } catch (...) {
      base::evlog("dock-watch-failed", fw::Json{{"error", "an unknown exception"}});
    }
  }
}

}  // namespace dock
