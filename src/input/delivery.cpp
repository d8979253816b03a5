// trusted_input: the checks, the geometry and the dry run, then delivery:
// the on-screen and key tests, the front wait, the road, the posting and the
// answer with its "trusted-input" record.
#include "base/address.h"
#include "base/evlog.h"
#include "dock/services.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "framework/native_input.h"
#include "framework/threads.h"
#include "input/front_window.h"
#include "input/geometry.h"
#include "input/page_target.h"
#include "input/plan.h"
#include "input/roads.h"
#include "input/services.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace input {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kAddressWait{800};
// A main thread busy with page loads on a slow machine answers late; a late
// answer is a refusal, never a post, so the wait only bounds how long it takes.
constexpr milliseconds kActiveWait{1500};
constexpr milliseconds kPageWait{1500};
// A waiting plan waits this long for the one being delivered, then is refused.
constexpr milliseconds kDeliveryWait{15000};
// Plans beyond this many waiting are refused at once: each waiting plan holds
// a thread of the task runtime, which every other command needs too.
constexpr int kMaxWaiting = 2;

// One delivery at a time, so two plans never interleave their events.
class DeliveryGate {
 public:
  enum class Entry { Entered, Full, TimedOut };

  // Waits on the calling thread, at most `wait`, and wakes on a stop.
  Entry enter(milliseconds wait) {
    std::unique_lock lock(mu_);
    if (!busy_) {
      busy_ = true;
      return Entry::Entered;
    }
    if (waiting_ >= kMaxWaiting) return Entry::Full;
    ++waiting_;
    const bool free = cv_.wait_for(lock, fw::current_stop_token(), wait, [this] { return !busy_; });
    --waiting_;
    if (!free) return Entry::TimedOut;
    busy_ = true;
    return Entry::Entered;
  }
  void leave() {
    {
      std::lock_guard lock(mu_);
      busy_ = false;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool busy_ = false;
  int waiting_ = 0;
};

DeliveryGate DELIVERY_GATE;

// Holds the gate for one delivery.
struct Delivering {
  ~Delivering() { DELIVERY_GATE.leave(); }
};

// What is on screen now, from one reading of the dock.
struct OnScreen {
  std::string active;
  std::string tab;  // the active carrier's active tab
  bool visible = false;
  bool operator==(const OnScreen&) const = default;
};
OnScreen on_screen(fw::App& app) {
  const dock::DockView d = dock::dock_view(app);
  return {d.active, dock::active_tab(d.tab_active, d.active), d.visible};
}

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
  if (!caller.origin.url.empty() && base::url_origin(caller.origin.url) != base::url_origin(*got))
    return {};
  return *got;
}

// The keyboard focus of the window is the calling view, so typed keys reach
// it and not the cockpit or another tab.
bool keyboard_in_view(fw::App& app, const std::shared_ptr<fw::Webview>& view) {
  if (!view) return false;
  auto got = app.run_on_main<bool>(
      [&app, view] { return !view->closed() && app.native_input().keyboard_focus_in(*view); },
      kActiveWait);
  return got && *got;
}

bool still_in_place(fw::App& app, const std::string& label, const TrustGeom& geom) {
  auto got = app.run_on_main<std::optional<TrustGeom>>(
      [&app, label] { return read_trust_geom(app, label, false); }, kActiveWait);
  return got && *got && same_place(**got, geom);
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
StepGuard step_guard(fw::App& app, const std::string& label, const OnScreen& at_start,
                     const TrustGeom& geom, const std::shared_ptr<fw::Webview>& view,
                     const fw::Clock& clock) {
  return [&app, &clock, label, at_start, geom, view](const TrustStep& step,
                                                     bool system) -> std::optional<std::string> {
    const OnScreen now = on_screen(app);
    if (now.active != at_start.active || now.visible != at_start.visible)
      return std::string("the carrier on screen changed, so the rest of the plan was not posted");
    if (now != at_start || !trusted_click_on_screen(label, now.active, now.tab, now.visible))
      return std::string("the tab on screen changed, so the rest of the plan was not posted");
    // The window can lose the focus for a moment (X hands it round as views
    // come and go); the same wait as at the start brings it back, or refuses.
    if (system && !main_active(app) &&
        !wait_front(main_window_probe(app), fw::real_clock())["front_after_ms"].is_number())
      return std::string("the shell window is not active, so the rest of the plan was not posted");
    // The system road clicks at a screen point worked out at the start.
    if (system && step.kind == TrustStep::Kind::Click && !still_in_place(app, label, geom))
      return std::string("the window or the portal moved, so the rest of the plan was not posted");
    if (step.kind != TrustStep::Kind::Click && !keyboard_in_view(app, view))
      return std::string(
          "the keyboard focus is not in the calling portal, so the rest of the plan was not "
          "posted");
    if (step.kind == TrustStep::Kind::Click && step.field) {
      // Asked where the press lands, not where the plan aimed.
      const PressPoint at = landing_point(geom, step.x, step.y, system);
      auto e = ask_page(app, view, element_at_script(at.x, at.y), kPageWait, clock);
      if (!e) return std::string("the page did not say what lies at the click point");
      if (!is_form_field(*e))
        return std::string("a synthesised click may focus a field only, never a button or a link");
    }
    if (step.kind == TrustStep::Kind::Type) {
      auto e = ask_page(app, view, focused_element_script(), kPageWait, clock);
      if (!e) return std::string("the page did not say where the keyboard focus is");
      if (auto why = typing_refused(*e)) return why;
    }
    return std::nullopt;
  };
}

fw::Json deliver(fw::App& app, const std::string& label, const fw::Json& plan,
                 const CheckedPlan& checked, const TrustGeom& geom, const fw::Json& summary) {
  // 1. On screen: the calling tab is the one shown, and every click lands
  // inside it.
  const OnScreen at_start = on_screen(app);
  if (!trusted_click_on_screen(label, at_start.active, at_start.tab, at_start.visible)) {
    base::evlog("trusted-input-refused", {{"active", at_start.active},
                                          {"label", label},
                                          {"tab", at_start.tab},
                                          {"visible", at_start.visible},
                                          {"why", "dock not on screen"}});
    return refusal(
        "refused",
        "this carrier is not the one on screen, so a real click could land in another window");
  }
  for (const auto& row : checked.rows) {
    if (row.op != "click" || point_in_view(geom, row.x, row.y)) continue;
    base::evlog("trusted-input-refused",
                {{"label", label}, {"why", "click outside the view"}, {"x", row.x}, {"y", row.y}});
    return refusal("refused",
                   "a click point lies outside the portal on screen, so a real click could land in "
                   "another window");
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

  // One delivery at a time; a plan that finds others already waiting is
  // refused at once.
  switch (DELIVERY_GATE.enter(kDeliveryWait)) {
    case DeliveryGate::Entry::Entered:
      break;
    case DeliveryGate::Entry::Full:
      return refusal("refused", "too many plans are waiting for delivery, so this one was refused");
    case DeliveryGate::Entry::TimedOut:
      return refusal("refused", "another plan is being delivered");
  }
  Delivering delivering;

  // 3. Front wait.
  fw::Json front;
  if (fw::env_is("ZAV_MACFRONT1_OFF", "1")) {
    front = {{"off", true}};
  } else {
    auto waited = app.runtime().block_on([&app] { return mac_wait_front(app); });
    front =
        waited ? std::move(waited).value()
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
  const fw::Clock& clock = fw::real_clock();
  auto guard = step_guard(app, label, at_start, geom, view, clock);
  auto posted = app.runtime().block_on(
      [&]() -> RunOutcome { return cg_execute(app, steps, geom, road, view, guard, clock); });

  // 6. Answer and log.
  fw::Json answer;
  fw::Json hits = nullptr;
  if (posted && posted->hits) {
    hits = *posted->hits;
    answer = {{"delivered", "cgevent"},  {"front", front},    {"hits", hits}, {"ok", true},
              {"road", road_name(road)}, {"summary", summary}};
  } else {
    const bool refused = posted && posted->refused;
    const std::string detail = !posted   ? std::string("the input thread did not complete")
                               : refused ? *posted->refused
                                         : posted->error;
    answer = refusal(refused ? "refused" : "post", detail);
    answer["front"] = front;
    answer["road"] = road_name(road);
  }
  fw::Json record = {{"front", front},    {"hits", hits},       {"host", checked.host},
                     {"label", label},    {"ok", answer["ok"]}, {"road", road_name(road)},
                     {"summary", summary}};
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

  const bool dry_run = plan.is_object() && plan.contains("dry_run") &&
                       plan["dry_run"].is_boolean() && plan["dry_run"].get<bool>();
  if (dry_run) {
    base::evlog("trusted-input-dry-run",
                {{"host", ok.host}, {"label", label}, {"summary", summary}});
    return fw::Json{{"cleared", true}, {"dry_run", true}, {"ok", true}, {"summary", summary}};
  }
  return deliver(app, label, plan, ok, *geom, summary);
}

}  // namespace command

}  // namespace input
