/*
 * Turns the reports of carrier pages into dock state. A report is logged if its page is new,
 * updates the tab's PDF address and, once the page is ready, its arrival mark and last report; it
 * then ends either in the address watch or in a signed-out status. The tables have separate locks,
 * and each is held only for its own step, so none is taken under another here.
 */
#include "dock/pages.h"

#include "dock/services.h"

#include "base/evlog.h"
#include "dock/address_tests.h"
#include "dock/dock_clock.h"
#include "dock/login_walls.h"
#include "dock/registry.h"
#include "dock/snapshot.h"
#include "dock/state.h"
#include "dock/url_rules.h"
#include "dock/watch.h"
#include "framework/env.h"

#include <iostream>

namespace dock {

std::optional<PageReport> last_report_for(fw::App& app, std::string_view key) {
  auto reports = state(app).PAGE_REPORTS.lock();
  auto it = reports->find(std::string(key));
  if (it == reports->end()) return std::nullopt;
  return it->second;
}

void set_status(fw::App& app, std::string_view id_view, std::string_view status) {
  const std::string id(id_view);
  {
    auto d = state(app).DOCK.lock();
    auto it = d->statuses.find(id);
    // Repeating the current status stops here, without an emission. Test and write share one lock,
    // so two simultaneous calls with the same new status cannot both go on. An id with no entry
    // yet counts as changed.
    if (it != d->statuses.end() && it->second == status) return;
    d->statuses[id] = std::string(status);
  }
  if (fw::env_set("ZAV_DEBUG")) {
    std::string padded = id;
    if (padded.size() < 14) padded.resize(14, ' ');
    std::cout << "[login] " << padded << " " << status << std::endl;
  }
  if (status == "in") board(app).edit_keychain_presses([&](auto& presses) { presses[id] = 0; });
  // Reached with DOCK released, as an emission must not happen under it.
  emit_dock(app);
}

namespace {

std::string optional_number(const std::optional<double>& v) {
  return v ? fw::dump_json(fw::Json(*v)) : std::string("none");
}

}  // namespace

void carrier_page_impl(fw::App& app, const std::string& label, const PageInfo& info) {
  std::string active;
  {
    auto d = state(app).DOCK.lock();
    active = d->active;
  }
  // The key names the tab and the id its carrier: "moo:winflex" and "moo" for the companion tab.
  // Tables filled per tab use the key; statuses and streaks use the carrier.
  const std::string key = dock_key_for_label(label, active);
  const std::string id = dock_id_for_label(label, active);

  if (fw::env_set("ZAV_DEBUG"))
    std::cout << "[carrier:" << id << "] " << info.href
              << " title=" << fw::dump_json(fw::Json(info.title))
              << " password=" << (info.has_password ? "true" : "false")
              << " persist-cookie-age=" << optional_number(info.cookie_age) << "s" << std::endl;

  bool changed = false;
  {
    // Decided under the lock, written after it: the log's own lock is never
    // taken under another. The record carries the whole address; evlog
    // scrubs its secrets.
    auto logged = state(app).PAGE_LOGGED.lock();
    // The separator keeps pairs distinct: without it "ab" with "c" and "a" with "bc" would look
    // like the same page.
    std::string pair = info.href + '\x01' + info.title;
    auto& last = (*logged)[key];
    if (last != pair) {
      last = std::move(pair);
      changed = true;
    }
  }
  if (changed)
    base::evlog("page", fw::Json{{"dock", key}, {"href", info.href}, {"title", info.title}});

  // A report whose PDF address is absent or blank erases the earlier one, so the table reflects
  // the tab's latest report.
  const std::string pdf = info.pdf_url ? fw::trim_ws(*info.pdf_url) : std::string();
  if (!pdf.empty())
    (*state(app).PAGE_PDF_URLS.lock())[key] = PdfReport{pdf, dock_now_ms(app)};
  else
    state(app).PAGE_PDF_URLS.lock()->erase(key);

  // A page that is not ready has been logged and its PDF address noted, but it does not count as
  // arrived and cannot change a status.
  if (!info.ready) return;

  bool first_arrival = false;
  {
    auto d = state(app).DOCK.lock();
    // True for the first ready report since the key was last purged, so a rebuilt tab logs its
    // arrival again.
    first_arrival = d->arrived.insert(key).second;
  }
  if (first_arrival) base::evlog("dock-arrived", fw::Json{{"dock", key}, {"title", info.title}});
  (*state(app).PAGE_REPORTS.lock())[key] = PageReport{url_key(info.href), info.has_password};

  login_wall_upkeep(app, key, info);
  if (!info.has_password) {
    note_url(app, key, id, info.href);
    return;
  }
  std::string page_carrier;
  // An address accepted by is_platform_url is credited to the tab's own carrier, others to the
  // carrier that classify names, which may differ from the tab's. With neither, the password box
  // says nothing about a sign-in and the address goes to the watch.
  if (is_platform_url(info.href) && carrier(id)) {
    page_carrier = id;
  } else if (auto c = classify(info.href)) {
    page_carrier = c->carrier;
  }
  if (page_carrier.empty()) {
    note_url(app, key, id, info.href);
    return;
  }
  {
    // Both streaks restart, so earlier sightings do not count towards a later change. The block
    // ends before set_status, which locks DOCK itself.
    auto d = state(app).DOCK.lock();
    d->in_streak.erase(page_carrier);
    d->out_streak.erase(page_carrier);
  }
  set_status(app, page_carrier, "out");
}

std::optional<std::string> reported_pdf_url(fw::App& app, std::string_view key,
                                            std::uint64_t max_age_s) {
  const std::uint64_t now = dock_now_ms(app);
  auto table = state(app).PAGE_PDF_URLS.lock();
  auto it = table->find(std::string(key));
  if (it == table->end()) return std::nullopt;
  // Age is in whole seconds, rounded down: with a limit of 10, a report 10,999 ms old is still
  // returned and one of 11,000 ms is not. A time ahead of the clock counts as age 0 instead of
  // wrapping.
  const std::uint64_t age_s = now > it->second.at_ms ? (now - it->second.at_ms) / 1000 : 0;
  if (age_s > max_age_s) return std::nullopt;
  return it->second.url;
}

}  // namespace dock
