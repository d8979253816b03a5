/*
 * Keeps the dock's central record: it creates it with the remembered carrier, maps webview labels
 * to tab keys, and clears what is known of a closed carrier or a rebuilt tab. Functions that touch
 * webviews copy the ids they need under the lock and release it first. The purges likewise let go
 * of DOCK before they lock the page-report tables.
 */
#include "dock/registry.h"

#include "base/folders.h"
#include "base/private_files.h"
#include "dock/pages.h"
#include "dock/state.h"
#include "dock/tabs.h"
#include "framework/env.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>

namespace dock {

// ---------------------------------------------------------------- the record

std::string remembered_active() {
  // The answer whenever the file gives no known id. It is the first entry of CARRIERS, so that
  // table must not be empty.
  std::string fallback(CARRIERS.front().id);
  auto dir = base::app_data_dir();
  if (!dir) return fallback;
  auto file = base::read_private(*dir / "dock-active", kDockActiveLimit);
  if (file.status != base::PrivateRead::Status::Read) return fallback;
  // Not valid UTF-8: trim_ws cannot read it as text and the id is unknown.
  if (!fw::valid_utf8(file.bytes)) return fallback;
  std::string id = fw::trim_ws(file.bytes);
  return carrier(id) ? id : fallback;
}

// Callers that arrive during the first load wait in call_once, so none sees an empty `active`. If
// the load throws, the next call tries again.
DockGuard DockRegistry::lock() {
  // The file is read before the registry is locked: it is no dock state, and
  // a slow disk must not hold up other users.
  std::call_once(once_, [this] {
    std::string active = remembered_active();
    // This guard is released at the end of the statement; the return below takes the lock anew.
    dock_.lock()->active = std::move(active);
  });
  return dock_.lock();
}

// ---------------------------------------------------------------- keys

std::string active_tab(const Dock& dock, std::string_view id) {
  return active_tab(dock.tab_active, id);
}

std::string dock_key_for_label(std::string_view label, std::string_view fallback) {
  const std::string id = dock_id_for_label(label, fallback);
  std::string tab = "portal";
  if (const size_t colon = label.find(':'); colon != std::string_view::npos) {
    // Without a second colon, find gives npos and the whole remainder is the tab name; "winflex"
    // and "winflex:3" after the first colon both give "winflex".
    std::string_view rest = label.substr(colon + 1);
    tab = std::string(rest.substr(0, rest.find(':')));
  }
  return dock_key(id, tab);
}

std::vector<std::string> tab_keys(std::string_view id) {
  if (id == "moo") return {"portal", "winflex"};
  return {"portal"};
}

// ---------------------------------------------------------------- purges

namespace {

// For the id "moo" this matches "moo" and "moo:winflex" but not "moose". The size test must come
// before key[id.size()] is read.
bool key_of(std::string_view key, std::string_view id) {
  return key == id || (key.size() > id.size() && key.starts_with(id) && key[id.size()] == ':');
}

template <typename Map>
void erase_keys_of(Map& map, std::string_view id) {
  std::erase_if(map, [&](const auto& entry) { return key_of(entry.first, id); });
}

void erase_keys_of(std::set<std::string>& set, std::string_view id) {
  std::erase_if(set, [&](const std::string& key) { return key_of(key, id); });
}

}  // namespace

bool purge_carrier(fw::App& app, std::string_view id_view) {
  const std::string id(id_view);
  bool was_active = false;
  {
    auto d = state(app).DOCK.lock();
    // Removed before a successor is chosen below, so the closed carrier cannot succeed itself.
    std::erase(d->live, id);
    erase_keys_of(d->urls, id);
    erase_keys_of(d->arrived, id);
    erase_keys_of(d->placed, id);
    erase_keys_of(d->errored, id);
    erase_keys_of(d->error_streak, id);
    erase_keys_of(d->given_up, id);
    d->tabs.erase(id);
    d->tab_active.erase(id);
    d->in_streak.erase(id);
    d->out_streak.erase(id);
    // The entry is set, not erased, so the closed carrier still has a status to show.
    d->statuses[id] = "unknown";
    if (d->active == id) {
      was_active = true;
      if (!d->live.empty()) {
        // With live holding "fg" then "moo", closing an active "moo" makes "fg" active. When none
        // is left, `active` keeps the closed id, since it must always name a carrier of the table.
        d->active = d->live.back();
      } else {
        d->visible = false;
        d->placement.reset();
        d->close_seq += 1;
      }
    }
  }
  erase_keys_of(*state(app).PAGE_REPORTS.lock(), id);
  erase_keys_of(*state(app).PAGE_PDF_URLS.lock(), id);
  return was_active;
}

// Narrower than purge_carrier: the carrier's live entry, status, streaks and active tab also stay,
// as only this one tab is being replaced.
void purge_key(fw::App& app, std::string_view id, std::string_view tab, std::string_view key_view,
               std::uint32_t attempt) {
  const std::string key(key_view);
  {
    auto d = state(app).DOCK.lock();
    d->arrived.erase(key);
    d->placed.erase(key);
    d->error_streak.erase(key);
    d->given_up.erase(key);
    // Updates an existing error record but creates none, so a tab rebuilt without an error stays
    // free of one.
    if (auto it = d->errored.find(key); it != d->errored.end()) {
      it->second.recoveries = attempt;
      it->second.recovering = true;
    }
    // The portal is not listed in `tabs`, so there is nothing to remove for it.
    if (tab != "portal")
      if (auto it = d->tabs.find(std::string(id)); it != d->tabs.end())
        std::erase(it->second, std::string(tab));
  }
  state(app).PAGE_REPORTS.lock()->erase(key);
  state(app).PAGE_PDF_URLS.lock()->erase(key);
}

// ---------------------------------------------------------------- the active tab

std::shared_ptr<fw::Webview> active_dock_webview(fw::App& app) {
  // Carrier and tab are read under one lock, so they belong together; the window and webview
  // lookups follow after it is released.
  std::string id, tab;
  {
    auto d = state(app).DOCK.lock();
    id = d->active;
    tab = active_tab(*d, id);
  }
  if (!app.window("main")) return nullptr;
  return app.webview(dock_tab_label(id, tab));
}

void reload_active_dock(fw::App& app) {
  auto view = active_dock_webview(app);
  // Without a webview nothing happens, so a given-up tab is rebuilt here only if its webview is
  // still registered.
  if (!view) return;
  std::string id, tab;
  {
    auto d = state(app).DOCK.lock();
    id = d->active;
    tab = active_tab(*d, id);
  }
  // A reload would bring the page back on a budget the shell spent: built
  // anew, it starts a fresh one.
  if (tab_given_up(app, dock_key(id, tab)))
    (void)rebuild_given_up(app, id, tab, std::nullopt);
  else
    (void)view->reload();
}

// Looks among the main window's webviews only; a label not found there is ignored.
void reload_webview(fw::App& app, std::string_view label) {
  auto window = app.window("main");
  if (!window) return;
  for (const auto& view : window->webviews())
    if (view->label() == label) (void)view->reload();
}

}  // namespace dock

namespace dock {

DockView dock_view(fw::App& app) {
  auto d = state(app).DOCK.lock();
  // Copied under a single lock, so the fields describe one moment. They are matched by position
  // and must follow DockView's member order.
  return DockView{d->active, d->visible, d->placement, d->urls, d->live, d->tab_active};
}

void set_dock_visible(fw::App& app, bool visible, bool forget_placement) {
  auto d = state(app).DOCK.lock();
  d->visible = visible;
  // Without forget_placement the rectangle is kept for the next time the dock is shown.
  if (forget_placement) d->placement.reset();
}

void close_dock(fw::App& app) {
  auto d = state(app).DOCK.lock();
  d->visible = false;
  d->placement.reset();
  // Grows on each call, even if the dock was already hidden; set_dock_visible leaves it alone, so
  // hiding the dock that way does not count as a close.
  d->close_seq += 1;
}

}  // namespace dock
