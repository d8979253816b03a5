/*
 * Builds one picture of the dock's state and sends it as JSON in the `dock` event. `snapshot`
 * holds DOCK while it copies and derives everything, so the parts that come from the dock's record
 * agree with one another. The board's tables and the discarded sign-ins have locks of their own
 * and are copied while DOCK is held. The `to_json` functions then work on that finished copy
 * alone, and `emit_dock` joins the two steps for the cockpit's pages.
 */
#include "dock/snapshot.h"

#include "dock/address_tests.h"
#include "dock/login_walls.h"
#include "dock/state.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <set>

namespace dock {

namespace {

// Gives "" for a tab with no noted address, so a missing entry never reaches `pretty_url`.
std::string display(const Dock& d, const std::string& key) {
  auto it = d.urls.find(key);
  return it == d.urls.end() ? std::string() : pretty_url(it->second);
}

// An error outweighs an arrival: a key found in both tables does not count as arrived.
bool arrived_clean(const Dock& d, const std::string& key) {
  return d.arrived.contains(key) && !d.errored.contains(key);
}

// Works for carriers that are not open too: their rows come out with `live` false. The portal's
// liveness is read from `live`, that of the other tabs from the carrier's list in `tabs`. The
// caller holds DOCK.
std::vector<TabInfo> tab_rows(const Dock& d, const CarrierRow& row) {
  const std::string id(row.id);
  const bool live = std::find(d.live.begin(), d.live.end(), id) != d.live.end();
  const auto list = d.tabs.find(id);
  auto listed = [&](const std::string& tab) {
    return list != d.tabs.end() &&
           std::find(list->second.begin(), list->second.end(), tab) != list->second.end();
  };
  auto row_for = [&](const std::string& tab, std::string kind, std::string name, bool is_live) {
    const std::string key = dock_key(id, tab);
    return TabInfo{tab,
                   std::move(kind),
                   std::move(name),
                   is_live,
                   display(d, key),
                   arrived_clean(d, key),
                   d.errored.contains(key)};
  };
  std::vector<TabInfo> rows;
  for (const auto& tab : tab_keys(id)) {
    if (tab == "portal")
      rows.push_back(row_for(tab, "portal", std::string(row.name), live));
    else
      rows.push_back(
          row_for(tab, "platform", id == "moo" && tab == "winflex" ? "WinFlex" : tab, listed(tab)));
  }
  // The document row exists only while that tab is listed, hence the fixed true; it comes after
  // the rows of `tab_keys`.
  if (listed("doc")) rows.push_back(row_for("doc", "doc", "Document", true));
  return rows;
}

}  // namespace

// Takes DOCK itself and keeps it until the return, so the caller must not hold it.
DockState snapshot(fw::App& app) {
  State& st = state(app);
  DockState s;
  auto d = st.DOCK.lock();

  s.sessions = st.board.session_clocks();
  for (const auto& row : CARRIERS) {
    const std::string id(row.id);
    auto status = d->statuses.find(id);
    auto clock = s.sessions.find(id);
    // Only a signed-in carrier with a "session" clock can be expiring. 600 seconds left counts and
    // 601 does not; a clock at zero or below counts as well.
    if (status != d->statuses.end() && status->second == "in" && clock != s.sessions.end() &&
        clock->second.kind == "session" && clock->second.secs < 601)
      s.expiring.push_back(id);
  }

  auto is_live = [&](const std::string& id) {
    return std::find(d->live.begin(), d->live.end(), id) != d->live.end();
  };
  {
    const auto asks = st.board.pin_asks();
    // std::map walks the labels in ascending byte order.
    for (const auto& [label, ask] : asks) {
      const std::string id = dock_id_for_label(label, d->active);
      if (!is_live(id)) continue;
      // One ask is kept per carrier, and the active tab's wins. With asks from "carrier_moo" and
      // "carrier_moo:winflex" and winflex active, the portal's goes in first and is then
      // overwritten; with the portal active, `emplace` leaves its ask in place.
      if (label == dock_tab_label(id, active_tab(*d, id)))
        s.pins[id] = ask;
      else
        s.pins.emplace(id, ask);
    }
  }
  const std::set<std::string> discarded = st.LOGIN_DISCARDED.copy();

  s.active = d->active;
  s.visible = d->visible;
  s.statuses = d->statuses;
  s.pop_seq = d->pop_seq;
  s.pop_id = d->pop_id;
  s.close_seq = d->close_seq;
  s.live = d->live;
  s.tab_active = d->tab_active;
  for (const auto& row : CARRIERS)
    s.carriers.push_back({std::string(row.id), std::string(row.name), std::string(row.short_code)});

  s.url = display(*d, dock_key(d->active, active_tab(*d, d->active)));
  // One look at each noted address: the carriers with a tab on the platform.
  std::set<std::string> on_platform;
  // The carrier id is the key up to the colon: "moo:winflex" gives "moo". A portal key has no
  // colon, so `find` returns npos and `substr` keeps it whole.
  for (const auto& [key, address] : d->urls)
    if (is_platform_url(address)) on_platform.insert(key.substr(0, key.find(':')));
  // Walks `live`, so the lists filled here keep its order. Apart from `in_flight`, which any tab
  // of the carrier can set, the entries describe the carrier's active tab and are filed under the
  // carrier id, not the registry key.
  for (const auto& id : d->live) {
    const std::string k = dock_key(id, active_tab(*d, id));
    if (auto it = d->urls.find(k); it != d->urls.end()) s.urls[id] = pretty_url(it->second);
    if (on_platform.contains(id)) s.in_flight.push_back(id);
    if (arrived_clean(*d, k)) s.arrived.push_back(id);
    if (auto it = d->errored.find(k); it != d->errored.end()) s.errored[id] = it->second;
    if (d->placed.contains(k)) s.placed.push_back(id);
    if (discarded.contains(k)) s.login_discarded.push_back(id);
  }
  for (const auto& row : CARRIERS) s.tabs[std::string(row.id)] = tab_rows(*d, row);
  return s;
}

fw::OrderedJson to_json(const DockError& e) {
  fw::OrderedJson j = fw::OrderedJson::object();
  j["kind"] = e.kind;
  j["url"] = e.url;
  j["since"] = e.since;
  j["recoveries"] = e.recoveries;
  j["recovering"] = e.recovering;
  return j;
}

fw::OrderedJson to_json(const TabInfo& t) {
  fw::OrderedJson j = fw::OrderedJson::object();
  j["key"] = t.key;
  j["kind"] = t.kind;
  j["name"] = t.name;
  j["live"] = t.live;
  j["url"] = t.url;
  j["arrived"] = t.arrived;
  j["errored"] = t.errored;
  return j;
}

namespace {

fw::OrderedJson strings(const std::vector<std::string>& v) {
  fw::OrderedJson j = fw::OrderedJson::array();
  for (const auto& s : v) j.push_back(s);
  return j;
}

// Keys come out in the map's ascending order; `f` turns each value into JSON.
template <typename V, typename F>
fw::OrderedJson object_of(const std::map<std::string, V>& m, F&& f) {
  fw::OrderedJson j = fw::OrderedJson::object();
  for (const auto& [k, v] : m) j[k] = f(v);
  return j;
}

fw::OrderedJson same(const std::string& s) { return fw::OrderedJson(s); }

}  // namespace

// The ordered object keeps keys as inserted, so the order of these statements is the order in the
// output.
fw::OrderedJson to_json(const DockState& s) {
  fw::OrderedJson j = fw::OrderedJson::object();
  j["active"] = s.active;
  j["visible"] = s.visible;
  j["statuses"] = object_of(s.statuses, same);
  fw::OrderedJson carriers = fw::OrderedJson::array();
  for (const auto& c : s.carriers) {
    fw::OrderedJson row = fw::OrderedJson::object();
    row["id"] = c.id;
    row["name"] = c.name;
    row["short"] = c.short_code;
    carriers.push_back(std::move(row));
  }
  j["carriers"] = std::move(carriers);
  j["popSeq"] = s.pop_seq;
  j["popId"] = s.pop_id;
  j["closeSeq"] = s.close_seq;
  j["url"] = s.url;
  j["urls"] = object_of(s.urls, same);
  j["live"] = strings(s.live);
  j["inFlight"] = strings(s.in_flight);
  j["sessions"] = object_of(s.sessions, [](const SessionClock& c) {
    fw::OrderedJson o = fw::OrderedJson::object();
    o["kind"] = c.kind;
    o["anchor"] = c.anchor;
    o["secs"] = c.secs;
    return o;
  });
  j["expiring"] = strings(s.expiring);
  // `origin` and `load` are left out on purpose: they identify the asking page natively and must
  // not reach page script.
  j["pins"] = object_of(s.pins, [](const PinAsk& a) {
    fw::OrderedJson o = fw::OrderedJson::object();
    o["label"] = a.label;
    o["len"] = a.len;
    o["kind"] = a.kind;
    o["page"] = a.page;
    return o;
  });
  j["arrived"] = strings(s.arrived);
  // The lambda is needed because `to_json` is overloaded, so its bare name could not be deduced as
  // `F`.
  j["errored"] = object_of(s.errored, [](const DockError& e) { return to_json(e); });
  j["placed"] = strings(s.placed);
  j["tabs"] = object_of(s.tabs, [](const std::vector<TabInfo>& rows) {
    fw::OrderedJson a = fw::OrderedJson::array();
    for (const auto& t : rows) a.push_back(to_json(t));
    return a;
  });
  j["tabActive"] = object_of(s.tab_active, same);
  j["loginDiscarded"] = strings(s.login_discarded);
  return j;
}

void emit_dock(fw::App& app) {
  // DOCK is released once `snapshot` returns, so it is not held during the emission. This call
  // stands outside the try, so an exception from it reaches the caller.
  const DockState picture = snapshot(app);
  try {
    // A state: a page that has not read the last one needs only this one.
    app.emit("dock", to_json(picture), cockpit_page, fw::EventKind::State);
  } catch (const std::exception& e) {
    // A failed emission is dropped: the next change sends a whole snapshot.
    std::fprintf(stderr, "zav-desktop: a dock emission was dropped: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "zav-desktop: a dock emission was dropped: an unknown exception\n");
  }
}

}  // namespace dock
