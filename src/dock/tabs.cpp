#include "dock/tabs.h"

#include "base/evlog.h"
#include "base/folders.h"
#include "base/lost_process.h"
#include "base/private_files.h"
#include "base/scrub.h"
#include "base/text.h"
#include "dock/address_tests.h"
#include "dock/dock_clock.h"
#include "dock/layout.h"
#include "dock/main_job.h"
#include "dock/registry.h"
#include "dock/routing.h"
#include "dock/services/neighbours.h"
#include "dock/snapshot.h"
#include "dock/state.h"
#include "dock/tab_scripts.h"
#include "dock/watch.h"
#include "dock/zoom.h"
#include "framework/env.h"
#include "framework/url.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>

namespace dock {

namespace fs = std::filesystem;

namespace {

void register_dock_tab(fw::App& app, std::string_view id_view, std::string_view tab) {
  const std::string id(id_view);
  auto d = state(app).DOCK.lock();
  if (fw::env_is("SIMULATE_EXCLUSIVE_CARRIER", "1")) {
    d->live = {id};
  } else if (std::find(d->live.begin(), d->live.end(), id) == d->live.end()) {
    d->live.push_back(id);
  }
  if (tab != "portal") {
    auto& list = d->tabs[id];
    if (std::find(list.begin(), list.end(), tab) == list.end()) list.emplace_back(tab);
  }
}

// The shell stopped loading the tab again: the cockpit sees it errored, not
// arrived, until it opens the tab anew. Main thread (the view's page-load
// handler).
void mark_given_up(fw::App& app, const std::string& id, const std::string& tab,
                   const std::string& address) {
  const std::string key = dock_key(id, tab);
  const std::uint32_t rebuilds = recovery_count(app, key);
  {
    auto d = state(app).DOCK.lock();
    d->given_up[key] = address;
    d->arrived.erase(key);
    d->error_streak.erase(key);
    d->errored[key] = DockError{std::string(kGaveUpKind), base::redact_url(address),
                                dock_now_ms(app), rebuilds, false};
  }
  emit_dock(app);
}

// A given-up tab whose view showed a page again (a load asked of it by
// another road) is no longer given up. Main thread.
void clear_given_up(fw::App& app, const std::string& id, const std::string& tab) {
  const std::string key = dock_key(id, tab);
  {
    auto d = state(app).DOCK.lock();
    if (d->given_up.erase(key) == 0) return;
    if (auto it = d->errored.find(key); it != d->errored.end() && it->second.kind == kGaveUpKind)
      d->errored.erase(it);
  }
  emit_dock(app);
}

// Closes a given-up tab's blank view and forgets what its lost page left,
// so that the build after it starts from nothing. False when the close
// certainly did not run: the old view still stands.
bool drop_given_up(fw::App& app, const std::string& id, const std::string& tab,
                   const std::string& key, const std::string& shown) {
  base::evlog("dock-given-up-rebuild",
              fw::Json{{"carrier", id}, {"dock", key}, {"url", base::redact_url(shown)}});
  auto closed = close_on_main(app, [weak = app.weak_from_this(), id, tab] {
    if (auto a = weak.lock()) close_tab_view(*a, id, tab);
  });
  if (!closed) {
    base::evlog("dock-create-failed",
                fw::Json{{"carrier", id}, {"error", closed.error()}, {"tab", tab}});
    return false;
  }
  {
    auto d = state(app).DOCK.lock();
    d->given_up.erase(key);
    d->errored.erase(key);
    d->arrived.erase(key);
    d->error_streak.erase(key);
  }
  state(app).PAGE_REPORTS.lock()->erase(key);
  state(app).PAGE_PDF_URLS.lock()->erase(key);
  return true;
}

// The window's logical size for a new tab, or 1600 × 878 when unreadable.
std::pair<double, double> creation_size(fw::Window& window) {
  auto inner = window.inner_size();
  auto scale = window.scale_factor();
  if (!inner || !scale || !(*scale > 0) || !std::isfinite(*scale)) return {1600, 878};
  return {inner->w / *scale, std::max(inner->h / *scale - 96 - 26, 240.0)};
}

fw::Result<std::shared_ptr<fw::Webview>> build_dock_webview(fw::App& app, const std::string& id,
                                                            const std::string& tab,
                                                            const std::string& label,
                                                            const std::string& url) {
  using Built = fw::Result<std::shared_ptr<fw::Webview>>;
  // The job owns copies of what it needs: a worker that stops waiting for it
  // leaves nothing behind that the job could read.
  auto job = [weak = app.weak_from_this(), id, tab, label, url]() -> Built {
    auto a = weak.lock();
    if (!a) return fw::err("the application has ended");
    auto window = a->window("main");
    if (!window) return fw::err("no main window");
    const auto [W, H] = creation_size(*window);
    fw::WebviewOptions o;
    o.label = label;
    o.url = url;
    // Parked beyond the right edge at the dock's default size: the page
    // loads out of sight until the layout brings it in.
    o.bounds = fw::Rect{W + 32, kTitleStrip, std::max(W - std::max(0.4 * W, 320.0) - 24, 320.0), H};
    o.init_scripts = tab_page_scripts(*a, id, tab);
    NavigationContext nav{weak, id, tab == "doc", tab == "portal"};
    o.on_navigation = [nav](fw::Webview&, const fw::NavigationRequest& req) {
      return dock_on_navigation(nav, req.url);
    };
    NewWindowContext nw{weak, id, label, tab == "doc"};
    o.on_new_window = [nw](fw::Webview&, const fw::NewWindowRequest& req) {
      return dock_on_new_window(nw, req);
    };
    // A tab's new page is told to the neighbours: what the old page left
    // behind may belong to it alone. A tab whose web process ends is loaded
    // again in place, so the registry, the active tab and the sign-in state
    // stay as they were.
    // Past the recovery bound the tab is shown as given up.
    o.on_page_load = base::recover_lost_process(
        *a,
        [weak, id, tab](fw::Webview& view, const fw::PageLoadEvent& ev) {
          if (ev.stage != fw::PageLoadStage::Committed) return;
          auto a = weak.lock();
          if (!a) return;
          clear_given_up(*a, id, tab);
          neighbours(*a)->tab_committed(*a, view.label(), ev.url);
        },
        [weak, id, tab](fw::Webview&, const std::string& address, const std::string&) {
          if (auto a = weak.lock()) mark_given_up(*a, id, tab, address);
        });
    o.script_windows = wants_script_windows(id);
    // The doc tab shows what the other tabs saved; a file it cannot show
    // must not come back as a download of its own.
    if (tab != "doc" && !fw::env_is("ZAV_DOCKDL_OFF", "1")) {
      const Carrier* row = carrier(id);
      o.on_download = neighbours(*a)->download_handler(
          *a, id, row ? std::string(row->name) : std::string("Carrier"));
    }
    auto made = window->add_webview(std::move(o));
    // Registered by the job itself: a view that exists is always one the
    // registry knows, whatever became of the waiter.
    if (made) register_dock_tab(*a, id, tab);
    return made;
  };
  auto built = on_main_value<Built>(app, std::move(job));
  if (!built) return fw::err(built.error());
  return std::move(built).value();
}

bool parses(const std::string& address) { return fw::parse_absolute_url(address).has_value(); }

// Points an existing tab at an address (main thread work); an unparsable
// address or a failed load is dropped.
void point_at(fw::App& app, const std::string& label, const std::string& address) {
  if (!parses(address)) return;
  on_main(app, [weak = app.weak_from_this(), label, address] {
    if (auto a = weak.lock())
      if (auto view = a->webview(label)) (void)view->load(address);
  });
}

// The clock is the application's, which outlives it and so this thread.
void pop_net(const std::weak_ptr<fw::App>& weak, const fw::Clock& clock, std::uint64_t then) {
  if (!clock.sleep_for(std::chrono::milliseconds(1600))) return;
  auto app = weak.lock();
  if (!app) return;
  bool visible = false;
  std::uint64_t now = 0;
  {
    auto d = state(*app).DOCK.lock();
    visible = d->visible;
    now = d->place_seq;
  }
  if (!pop_net_should_place(visible, then, now)) {
    base::evlog(
        "pop-net-stood-down",
        fw::Json{{"answers", now - then},
                 {"reason", now == then ? "the portal is already placed" : "the cockpit answered"},
                 {"visible", visible}});
    return;
  }
  base::evlog("pop-fallback", fw::Json{{"reason", "cockpit said nothing at all in 1.6s"}});
  state(*app).DOCK.lock()->visible = true;
  retile(*app);
}

// A test mode: another carrier's portal closes while this build runs. The
// registry is not told, as when a webview goes away behind the dock's back.
void close_during_build(const std::weak_ptr<fw::App>& weak, const fw::Clock& clock,
                        std::string closing, std::string mode) {
  if (!clock.sleep_for(std::chrono::milliseconds(40))) return;
  auto app = weak.lock();
  if (!app) return;
  on_main(*app, [weak, closing, mode] {
    auto a = weak.lock();
    auto view = a ? tab_webview(*a, closing, "portal") : nullptr;
    if (!view) return;
    base::evlog("webview-gate",
                fw::Json{{"act", "simulated-close"}, {"closing", closing}, {"mode", mode}});
    (void)view->close();
  });
}

bool is_live(const Dock& d, const std::string& id) {
  return std::find(d.live.begin(), d.live.end(), id) != d.live.end();
}

}  // namespace

bool ensure_tab(fw::App& app, std::string_view id_view, std::string_view tab_view,
                std::optional<std::string> address) {
  if (!app.window("main")) return false;
  const std::string id(id_view);
  const std::string tab = tab_or_main(id, tab_view);
  const std::string label = dock_tab_label(id, tab);
  const std::string key = dock_key(id, tab);
  std::optional<std::string> shown;  // a given-up tab's address
  if (app.webview(label)) {
    {
      auto d = state(app).DOCK.lock();
      if (auto it = d->given_up.find(key); it != d->given_up.end()) shown = it->second;
    }
    if (!shown) {
      register_dock_tab(app, id, tab);
      return true;
    }
  }
  {
    auto d = state(app).DOCK.lock();
    if (!d->building.insert(key).second) return false;
  }
  if (shown) {
    if (!drop_given_up(app, id, tab, key, *shown)) {
      state(app).DOCK.lock()->building.erase(key);
      return false;
    }
    if (!address || !parses(*address)) address = *shown;
  }
  if (auto mode = fw::env_get("SIMULATE_CLOSE_DURING_BUILD")) {
    std::string other;
    {
      auto d = state(app).DOCK.lock();
      for (const auto& live : d->live)
        if (live != id) {
          other = live;
          break;
        }
    }
    // A test mode only: without its thread the build goes on.
    if (!other.empty())
      (void)app.start_thread("close-during-build",
                             [weak = app.weak_from_this(), &clock = app.clock(), other,
                              mode = *mode] { close_during_build(weak, clock, other, mode); });
  }
  const std::string url = address && parses(*address) ? *address : tab_home_url(id, tab);
  auto built = build_dock_webview(app, id, tab, label, url);
  state(app).DOCK.lock()->building.erase(key);
  if (!built) {
    // Not run: no view was made. Started: a view the job made registered
    // itself; this build is still told as failed, as it did not finish.
    base::evlog("dock-create-failed",
                fw::Json{{"carrier", id}, {"error", built.error()}, {"tab", tab}});
    return false;
  }
  on_main(app, [weak = app.weak_from_this(), label] {
    if (auto a = weak.lock())
      if (auto view = a->webview(label)) (void)view->set_zoom(load_saved_zoom());
  });
  if (wants_script_windows(id)) log_script_windows(app, label, id, tab);
  base::evlog(
      "dock-created",
      fw::Json{{"carrier", id}, {"label", label}, {"tab", tab}, {"url", address.value_or(url)}});
  return true;
}

void close_tab_view(fw::App& app, std::string_view id, std::string_view tab) {
  auto view = tab_webview(app, id, tab);
  if (!view) return;
  const std::string label = view->label();
  (void)view->close();
  neighbours(app)->tab_closed(app, label);
}

bool tab_given_up(fw::App& app, std::string_view key) {
  return state(app).DOCK.lock()->given_up.contains(std::string(key));
}

bool rebuild_given_up(fw::App& app, std::string_view id, std::string_view tab,
                      std::optional<std::string> address) {
  if (!ensure_tab(app, id, tab, std::move(address))) return false;
  retile(app);
  emit_dock(app);
  return true;
}

void write_dock_active(std::string_view id) {
  auto dir = base::app_data_dir();
  if (!dir) return;
  base::make_private_dirs(*dir);
  // Written aside and renamed: a crash mid-write leaves the old id whole.
  (void)base::replace_private(*dir / "dock-active", id);
}

void open_carrier(fw::App& app, std::string_view id_view, bool pop) {
  if (!carrier(id_view)) return;
  const std::string id(id_view);
  // Who holds the shared portal is read before ensure_tab makes it ours.
  std::optional<std::string> holder;
  if (fw::env_is("SIMULATE_EXCLUSIVE_CARRIER", "1")) {
    auto d = state(app).DOCK.lock();
    if (!d->live.empty()) holder = d->live.front();
  }
  (void)ensure_tab(app, id, "portal", std::nullopt);
  {
    auto d = state(app).DOCK.lock();
    d->active = id;
    if (pop) {
      d->pop_seq += 1;
      d->pop_id = id;
    }
  }
  write_dock_active(id);
  if (fw::env_is("SIMULATE_EXCLUSIVE_CARRIER", "1") && holder && *holder != id) {
    point_at(app, dock_label(id), carrier_home_url(id));
    auto d = state(app).DOCK.lock();
    d->urls.clear();
    d->in_streak.erase(id);
    d->out_streak.erase(id);
  }
  if (pop)
    on_main(app, [weak = app.weak_from_this()] {
      if (auto a = weak.lock())
        if (auto w = a->window("main")) (void)w->set_focus();
    });
  retile(app);
  emit_dock(app);
  if (pop) {
    // The baseline is read after the emission: a placement the cockpit sends
    // in answer to this very `dock` must count as its answer.
    const std::uint64_t place_seq = state(app).DOCK.lock()->place_seq;
    // Without the thread the cockpit's own placement is the only road.
    (void)app.start_thread("pop-net", [weak = app.weak_from_this(), &clock = app.clock(),
                                       place_seq] { pop_net(weak, clock, place_seq); });
  }
}

bool switch_tab(fw::App& app, std::string_view id_view, std::string_view tab_view,
                std::optional<std::string> address) {
  const std::string id(id_view);
  const std::string tab = tab_or_main(id, tab_view);
  const std::string label = dock_tab_label(id, tab);
  if (app.webview(label)) {
    if (!ensure_tab(app, id, tab, std::nullopt)) return false;
    if (address) point_at(app, label, *address);
  } else if (!ensure_tab(app, id, tab, address)) {
    return false;
  }
  state(app).DOCK.lock()->tab_active[id] = tab;
  retile(app);
  emit_dock(app);
  return true;
}

void open_tab_quiet(fw::App& app, std::string_view id_view, std::string_view tab_view,
                    std::optional<std::string> address) {
  const std::string id(id_view);
  const std::string tab = tab_or_main(id, tab_view);
  const std::string label = dock_tab_label(id, tab);
  if (app.webview(label)) {
    if (!ensure_tab(app, id, tab, std::nullopt)) return;
    if (address) point_at(app, label, *address);
  } else if (!ensure_tab(app, id, tab, address)) {
    return;
  }
  retile(app);
  emit_dock(app);
}

void carrier_place(fw::App& app, double x, double y, double w, double h) {
  std::string active;
  {
    auto d = state(app).DOCK.lock();
    d->placement = fw::Rect{x, y, w, h};
    d->visible = true;
    d->place_seq += 1;
    d->placed.insert(dock_key(d->active, active_tab(*d, d->active)));
    active = d->active;
  }
  const double box[] = {std::round(x), std::round(y), std::round(w), std::round(h)};
  std::string text;
  for (double v : box) {
    if (!text.empty()) text += ',';
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    text.append(buf, end);
  }
  bool changed = false;
  {
    // Decided under the lock, written after it.
    auto last = state(app).LAST_PLACE.lock();
    auto& seen = (*last)[active];
    if (seen != text) {
      seen = std::move(text);
      changed = true;
    }
  }
  if (changed)
    base::evlog("dock-placed", fw::Json{{"box", fw::Json::array({box[0], box[1], box[2], box[3]})},
                                        {"dock", active}});
  retile(app);
}

void carrier_hide(fw::App& app, const std::optional<std::string>& why,
                  const std::optional<std::string>& what) {
  bool was_visible = false;
  std::string active;
  {
    auto d = state(app).DOCK.lock();
    was_visible = d->visible;
    d->visible = false;
    d->placement.reset();
    d->place_seq += 1;
    active = d->active;
    d->placed.erase(dock_key(d->active, active_tab(*d, d->active)));
  }
  if (was_visible) {
    std::string reason = why && !why->empty() ? *why : std::string("unstated");
    reason = base::first_chars(reason, 60);
    base::evlog("dock-hidden",
                fw::Json{{"dock", active}, {"what", what.value_or("unnamed")}, {"why", reason}});
  }
  retile(app);
}

fw::Json carrier_close(fw::App& app, std::string_view id_view, std::optional<bool> confirm) {
  const std::string id(id_view);
  bool live = false, in_flight = false;
  {
    auto d = state(app).DOCK.lock();
    live = is_live(*d, id);
    in_flight = live && dock_in_flight(*d, id);
  }
  if (!live)
    return fw::Json{
        {"ok", false}, {"closed", false}, {"reason", "no portal open for this carrier"}};
  if (in_flight && confirm != true) {
    base::evlog("dock-close-refused",
                fw::Json{{"carrier", id}, {"reason", "mid flight, no confirm"}});
    return fw::Json{{"ok", false}, {"closed", false}, {"needsConfirm", true}, {"inFlight", true}};
  }
  std::vector<std::string> tabs = tab_keys(id);
  tabs.emplace_back("doc");
  auto closed = close_on_main(app, [weak = app.weak_from_this(), id, tabs] {
    auto a = weak.lock();
    if (!a) return;
    for (const auto& tab : tabs) close_tab_view(*a, id, tab);
  });
  // A close that never ran leaves the views and the registry as they were.
  if (!closed) {
    base::evlog("dock-close-failed", fw::Json{{"carrier", id}, {"error", closed.error()}});
    return fw::Json{{"ok", false}, {"closed", false}, {"reason", closed.error()}};
  }
  const bool was_active = purge_carrier(app, id);
  base::evlog("dock-closed",
              fw::Json{{"carrier", id}, {"in_flight", in_flight}, {"was_active", was_active}});
  retile(app);
  emit_dock(app);
  return fw::Json{{"ok", true}, {"closed", true}, {"inFlight", in_flight}};
}

fw::Json carrier_tab(fw::App& app, std::string_view id_view, std::string_view tab_view) {
  const std::string id(id_view);
  if (!carrier(id)) return fw::Json{{"ok", false}, {"reason", "unknown carrier"}};
  const std::string tab = tab_or_main(id, tab_view);
  if (tab_view != tab && tab_view != "portal" && !tab_view.empty())
    return fw::Json{{"ok", false}, {"reason", "no such tab for this carrier"}};
  open_carrier(app, id, false);
  const bool ok = switch_tab(app, id, tab, std::nullopt);
  base::evlog("carrier-tab", fw::Json{{"carrier", id}, {"ok", ok}, {"tab", tab}});
  return fw::Json{{"carrier", id}, {"ok", ok}, {"tab", tab}};
}

}  // namespace dock
