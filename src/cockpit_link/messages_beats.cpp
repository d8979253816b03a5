// The beats of the fill scripts: the illustration job check with its cache
// for short outages, the portal-focus and fill-start claims, and the part-2
// broadcasts to every tab.
#include "base/evlog.h"
#include "base/guarded.h"
#include "base/heard.h"
#include "cockpit_link/messages.h"
#include "cockpit_link/services.h"
#include "cockpit_link/state.h"
#include "dock/services.h"
#include "framework/env.h"

#include <cstdint>

namespace cockpit_link::messages {

namespace {

// Whole seconds a cached job may stand in for the server: one stored 899 s ago is still served,
// one stored 900 s ago is not.
constexpr std::int64_t kJobServedS = 900;

// The body an answer counts as: a short outage's proxy page is no answer of
// the server's, so it must not empty the cache.
bool from_the_server(const HttpAnswer& a) {
  // Both halves must hold: a 503 with an HTML page is an outage, a 503 with a JSON body is the
  // server's own answer.
  const bool proxy_outage =
      (a.status == 502 || a.status == 503 || a.status == 504 || a.status == 530) &&
      !is_json_text(a.body);
  return !proxy_outage;
}

void pop_active_carrier(fw::App& app) {
  (void)pop_carrier_on_main(app, dock::dock_front(app).active);
}

}  // namespace

// An outage still answers ok: true, with the cached job while it is young enough and null after
// that, so the page can't tell a cached job from a new one.
fw::Json ill_job_check(const Message& m) {
  State& link = state(m.app);
  auto r = http_call(m.app, "GET", "/api/orchestrate/job", std::nullopt, {}, 10);
  if (!r || !from_the_server(*r)) {
    auto cache = link.ILL_JOB_CACHE.lock();
    // Whole seconds since it was stored.
    const bool served =
        cache->has_value() && (m.app.clock().steady_ms() - (*cache)->at_ms) / 1000 < kJobServedS;
    return {{"ok", true}, {"job", served ? (*cache)->job : fw::Json()}};
  }
  const fw::Json body = parse_or_empty(r->body);
  const fw::Json* job = member(body, "job");
  // An answer without a job empties the cache, so that a later outage does not bring back a job
  // the server has stopped reporting.
  if (!job || job->is_null()) {
    link.ILL_JOB_CACHE.lock()->reset();
    return {{"ok", true}, {"job", nullptr}};
  }
  fw::Json copy = *job;
  *link.ILL_JOB_CACHE.lock() = CachedJob{copy, m.app.clock().steady_ms()};
  return {{"ok", true}, {"job", std::move(copy)}};
}

fw::Json login_gate_beat(const Message& m) {
  auto r = http_call(m.app, "GET", "/api/portal/focus/claim", std::nullopt, {}, 8);
  if (!r) return failure("error", r.error());
  const fw::Json body = parse_or_empty(r->body);
  const fw::Json* focus = member(body, "focus");
  // Only a JSON true brings the carrier to the front; a missing focus, the text "true" or a 1
  // leaves the dock as it is.
  const bool focused = focus && focus->is_boolean() && focus->get<bool>();
  if (focused) pop_active_carrier(m.app);
  return {{"ok", true}, {"focused", focused}};
}

fw::Json fill_start_beat(const Message& m) {
  // The sender taken natively outranks the carrier the page names in its message; with neither,
  // the claim goes out without a query.
  const std::string asked =
      !m.sender.empty() ? m.sender : fw::trim_ws(text_member(m.msg, "carrier"));
  const std::string path =
      asked.empty() ? "/api/fill/start/claim" : "/api/fill/start/claim?carrier=" + pct_enc(asked);
  auto r = http_call(m.app, "GET", path, std::nullopt, {}, 8);
  if (!r) return failure("error", r.error());
  if (r->status == 401) {
    // The chain flag doubles as a log limiter: the peek leaves it in place, so at most one line is
    // written while it is fresh (600 s). The page gets the failure each time.
    if (!chain_fresh(m.app, "beat-401-said", false)) {
      chain_set(m.app, "beat-401-said");
      base::evlog("fill-start-unidentified",
                  {{"dock", m.sender}, {"asked_as", asked}, {"code", 401}});
    }
    return failure("error", "identity not verified");
  }
  const fw::Json body = parse_or_empty(r->body);
  const fw::Json* start = member(body, "start");
  if (!start || !start->is_boolean() || !start->get<bool>())
    return {{"ok", true}, {"start", false}};

  const std::string named = text_member(body, "carrier");
  // A carrier named by the server counts only when the dock knows it; otherwise the tab now in
  // front is taken.
  const std::string popped =
      !named.empty() && dock::carrier(named) ? named : dock::dock_front(m.app).active;
  base::evlog(
      "fill-start-claimed",
      {{"asked_as", asked}, {"from_dock", m.sender}, {"server_named", named}, {"popped", popped}});
  const dock::DockFront front = dock::dock_front(m.app);
  // The target is popped when it is already in front, when the dock is hidden, or when the front
  // tab has nothing in flight. With another tab in front, visible and in flight, only the target's
  // portal tab is ensured, so the running work keeps its place.
  if (popped == front.active || !front.visible || !front.active_in_flight) {
    (void)pop_carrier_on_main(m.app, popped);
  } else {
    base::evlog("fill-start-kept-front",
                {{"target", popped}, {"front", dock::dock_front(m.app).active}});
    (void)ensure_portal_on_main(m.app, popped);
  }
  return {{"ok", true}, {"start", true}};
}

fw::Json part2_auto(const Message& m) {
  m.app.emit("zav-tab", fw::Json{{"type", "zav-part2-auto-start"}}, dock::carrier_tab,
             fw::EventKind::Message, m.caller.webview);
  return {{"ok", true}};
}

fw::Json part2_beat(const Message& m) {
  const fw::Json* note = member(m.msg, "note");
  // A missing note goes out as an empty text, while an explicit null stays null. The limit below
  // is measured on the note's JSON text, so quotes and escapes count too.
  const fw::Json copy = note ? *note : fw::Json("");
  // Every tab hears it.
  if (fw::dump_json(copy).size() > base::kMaxHeardBytes)
    return failure("error", base::too_large_to_hear_text("the note"));
  base::evlog("part2-beat", {{"note", shape_of(copy)}});
  m.app.emit("zav-tab", fw::Json{{"type", "zav-part2-status"}, {"note", copy}}, dock::carrier_tab,
             fw::EventKind::Message, m.caller.webview);
  return {{"ok", true}};
}

}  // namespace cockpit_link::messages
