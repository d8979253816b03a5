// trusted_input: the checks, the geometry and the dry run, then delivery:
// the on-screen and key tests, the front wait, the road, the posting and the
// answer with its "trusted-input" record.
#include "base/address.h"
#include "base/evlog.h"
#include "dock/services.h"
#include "framework/env.h"
#include "framework/native_input.h"
#include "input/front_window.h"
#include "input/geometry.h"
#include "input/page_target.h"
#include "input/plan.h"
#include "input/roads.h"
#include "input/services.h"

#include <chrono>
#include <mutex>

namespace input {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kAddressWait{800};
constexpr milliseconds kActiveWait{400};
constexpr milliseconds kPageWait{1500};
// A second plan waits this long for the one being delivered, then is refused.
constexpr milliseconds kDeliveryWait{15000};

// One delivery at a time: two plans never interleave their events.
std::timed_mutex DELIVERY_LOCK;

// The calling page's address, or "" when the call did not come from the
// page the webview shows now (it navigated since, or the origins differ).
std::string calling_page(fw::App& app, const fw::Caller& caller) {
  const std::string label = caller.webview;
  auto got = app.run_on_main<std::string>(
      [&app, label] {
        auto v = app.webview(label);
        return v && !v->closed() ? v->url() : std::string();
      },
      kAddressWait);
  if (!got) return {};
  if (!caller.origin.url.empty() && base::url_origin(caller.origin.url) != base::url_origin(*got)) return {};
  return *got;
}

bool main_active(fw::App& app) {
  auto got = app.run_on_main<bool>(
      [&app] {
        auto w = app.window("main");
        return w && !w->closed() && app.native_input().window_active(*w);
      },
      kActiveWait);
  return got && *got;
}

// The tests made again before every step.
StepGuard step_guard(fw::App& app, const std::string& label, const dock::DockView& at_start,
                     const std::shared_ptr<fw::Webview>& view) {
  return [&app, label, at_start, view](const TrustStep& step, bool system) -> std::optional<std::string> {
    const auto now = dock::dock_view();
    if (now.active != at_start.active || now.visible != at_start.visible ||
        !trusted_click_on_screen(label, now.active, now.visible))
      return std::string("the carrier on screen changed, so the rest of the plan was not posted");
    if (system && !main_active(app))
      return std::string("the shell window is not active, so the rest of the plan was not posted");
    if (step.kind == TrustStep::Kind::Click && step.field) {
      auto e = ask_page(app, view, element_at_script(step.x, step.y), kPageWait);
      if (!e) return std::string("the page did not say what lies at the click point");
      if (!is_form_field(*e))
        return std::string("a synthesised click may focus a field only, never a button or a link");
    }
    if (step.kind == TrustStep::Kind::Type) {
      auto e = ask_page(app, view, focused_element_script(), kPageWait);
      if (!e) return std::string("the page did not say where the keyboard focus is");
      if (auto why = typing_refused(*e)) return why;
    }
    return std::nullopt;
  };
}

fw::Json deliver(fw::App& app, const std::string& label, const fw::Json& plan, const CheckedPlan& checked,
                 const TrustGeom& geom, const fw::Json& summary) {
  // 1. On screen.
  const dock::DockView at_start = dock::dock_view();
  if (!trusted_click_on_screen(label, at_start.active, at_start.visible)) {
    base::evlog("trusted-input-refused", {{"active", at_start.active},
                                          {"label", label},
                                          {"visible", at_start.visible},
                                          {"why", "dock not on screen"}});
    return refusal("refused", "this carrier is not the one on screen, so a real click could land in another window");
  }

  // 2. Input steps.
  std::vector<TrustStep> steps;
  for (const auto& row : checked.rows) {
    TrustStep s;
    if (row.op == "click") {
      s.kind = TrustStep::Kind::Click;
      s.x = row.x;
      s.y = row.y;
      s.field = row.field;
    } else if (row.op == "type") {
      s.kind = TrustStep::Kind::Type;
      s.text = row.text;
    } else {
      auto sym = special_keycode(row.text);
      if (!sym) return refusal("refused", "this channel does not send the key " + row.text);
      s.kind = TrustStep::Kind::Key;
      s.keysym = *sym;
    }
    steps.push_back(std::move(s));
  }

  // 3. Front wait.
  fw::Json front;
  if (fw::env_is("ZAV_MACFRONT1_OFF", "1")) {
    front = {{"off", true}};
  } else {
    auto waited = app.runtime().block_on([&app] { return mac_wait_front(app); });
    front = waited ? std::move(waited).value()
                   : fw::Json{{"front_after_ms", nullptr}, {"why", "the wait thread did not complete"}};
  }

  // 4. Road: the environment over the plan, else the system road.
  MacClickRoad road = MacClickRoad::Pid;
  if (auto env = fw::env_get("ZAV_MACCLICK52"); env && parse_road(*env)) {
    road = *parse_road(*env);
  } else if (plan.is_object() && plan.contains("mac_road") && plan["mac_road"].is_string()) {
    if (auto r = parse_road(plan["mac_road"].get<std::string>())) road = *r;
  }

  // 5. Post.
  auto view = app.webview(label);
  auto guard = step_guard(app, label, at_start, view);
  auto posted = app.runtime().block_on([&]() -> RunOutcome {
    std::unique_lock lock(DELIVERY_LOCK, std::defer_lock);
    if (!lock.try_lock_for(kDeliveryWait)) return {std::nullopt, "another plan is being delivered", std::nullopt};
    return cg_execute(app, steps, geom, road, view, guard);
  });

  // 6. Answer and log.
  fw::Json answer;
  fw::Json hits = nullptr;
  if (posted && posted->hits) {
    hits = *posted->hits;
    answer = {{"delivered", "cgevent"}, {"front", front}, {"hits", hits}, {"ok", true}, {"road", road_name(road)},
              {"summary", summary}};
  } else {
    const bool refused = posted && posted->refused;
    const std::string detail = !posted ? std::string("the input thread did not complete")
                               : refused ? *posted->refused
                                         : posted->error;
    answer = refusal(refused ? "refused" : "post", detail);
    answer["front"] = front;
    answer["road"] = road_name(road);
  }
  fw::Json record = {{"front", front},     {"hits", hits}, {"host", checked.host}, {"label", label},
                     {"ok", answer["ok"]}, {"road", road_name(road)}, {"summary", summary}};
  if (posted && posted->refused) record["why"] = *posted->refused;
  base::evlog("trusted-input", std::move(record));
  return answer;
}

}  // namespace

namespace command {

fw::Result<fw::Json> trusted_input(fw::App& app, const fw::Caller& caller, const fw::Json& plan) {
  const std::string label = caller.webview;
  auto checked = check_plan(plan, label, [&] { return calling_page(app, caller); });
  if (auto* refused = std::get_if<fw::Json>(&checked)) return std::move(*refused);
  const auto& ok = std::get<CheckedPlan>(checked);

  fw::Json unreachable;
  auto geom = measure(app, label, unreachable);
  if (!geom) return unreachable;
  fw::Json summary = plan_summary(ok.rows, *geom);

  const bool dry_run = plan.is_object() && plan.contains("dry_run") && plan["dry_run"].is_boolean() &&
                       plan["dry_run"].get<bool>();
  if (dry_run) {
    base::evlog("trusted-input-dry-run", {{"host", ok.host}, {"label", label}, {"summary", summary}});
    return fw::Json{{"cleared", true}, {"dry_run", true}, {"ok", true}, {"summary", summary}};
  }
  return deliver(app, label, plan, ok, *geom, summary);
}

}  // namespace command

}  // namespace input
