#include "input/roads.h"

#include "framework/native_input.h"

#include <chrono>
#include <cmath>
#include <cstddef>

namespace input {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kClickWait{1500};
constexpr milliseconds kWindowIdWait{800};
// Waiting for the UI to take the events sent: one ask of the main thread,
// the pause between asks, and how long a UI that takes none of them is
// waited for (one that keeps taking them is waited for to the last).
constexpr milliseconds kBacklogAsk{1000};
constexpr int kBacklogPauseMs = 10;
constexpr std::int64_t kBacklogStillMs = 5000;

// The system-road session of one run, opened at its first event.
class SystemRoad {
 public:
  explicit SystemRoad(fw::App& app) : app_(app) {}
  fw::SystemInput* get() {
    if (!tried_) {
      tried_ = true;
      if (auto s = app_.native_input().open_system_input()) in_ = std::move(s).value();
    }
    return in_.get();
  }
  fw::SystemInput* opened() const { return in_.get(); }

 private:
  fw::App& app_;
  bool tried_ = false;
  std::unique_ptr<fw::SystemInput> in_;
};

struct Run {
  fw::App& app;
  const TrustGeom& geom;
  const std::shared_ptr<fw::Webview>& view;
  const fw::Clock& clock;
  SystemRoad system;
  std::optional<std::int64_t> window_id;
  fw::Json hits = fw::Json::array();
  bool unsettled = false;  // system events sent since the UI last took them all

  // The session's lent keys go back only once the UI has taken their presses.
  ~Run() { settle(); }

  void pause(int ms) const { clock.sleep_for(milliseconds(ms)); }

  // Waits until the UI has taken every event sent on the system road: the
  // server has passed them on and the main loop has dispatched them, so a
  // click has moved the focus and a press has been translated with its key.
  // A loaded machine makes the UI lag behind the pauses between events.
  void settle() {
    fw::SystemInput* in = system.opened();
    if (!in || !unsettled) return;
    unsettled = false;
    (void)in->sync();
    std::optional<std::size_t> least;
    std::int64_t still_since = clock.steady_ms();
    while (!app.loop_ended()) {
      auto left = app.run_on_main<std::size_t>(
          [&app = app] { return app.native_input().input_backlog(); }, kBacklogAsk);
      if (left && *left == 0) return;
      if (left && (!least || *left < *least)) {
        least = *left;
        still_since = clock.steady_ms();
      } else if (clock.steady_ms() - still_since >= kBacklogStillMs) {
        return;
      }
      if (!clock.sleep_for(milliseconds(kBacklogPauseMs))) return;  // asked to stop
    }
  }

  // An event that cannot be sent is skipped; only a missing session ends the run.
  std::optional<std::string> system_click(double x, double y) {
    // The pointer goes where the system sends it: never beside the view.
    if (!point_in_view(geom, x, y))
      return "the click point lies outside the calling view, so the pointer was not moved";
    const PressPoint at = system_press(geom, x, y);
    fw::SystemInput* in = system.get();
    if (!in) return "no event source for the move";
    unsettled = true;
    (void)in->move(at.x, at.y);
    pause(12);
    (void)in->button(true);
    pause(30);
    (void)in->button(false);
    fw::Json rec = {{"road", window_id ? "cgwin" : "pid"}, {"wn", nullptr}};
    if (window_id) rec["wn"] = *window_id;
    hits.push_back(std::move(rec));
    pause(40);
    return std::nullopt;
  }

  std::optional<std::string> type(const std::string& text) {
    for (char32_t c : utf8_scalars(text)) {
      fw::SystemInput* in = system.get();
      if (!in) return "no event source for a keydown";
      if (in->needs_lent_key(c)) {
        settle();
        in->give_back_keys();
      }
      unsettled = true;
      (void)in->character(c, true);
      pause(14);
      (void)in->character(c, false);
      pause(38);
    }
    return std::nullopt;
  }

  std::optional<std::string> key(std::uint32_t keysym) {
    fw::SystemInput* in = system.get();
    if (!in) return "no event source for a special keydown";
    unsettled = true;
    (void)in->key(keysym, true);
    pause(18);
    (void)in->key(keysym, false);
    pause(40);
    return std::nullopt;
  }
};

}  // namespace

fw::Result<fw::Json> window_mouse(fw::App& app, const std::shared_ptr<fw::Webview>& view, bool down,
                                  bool report, double x, double y, double zoom) {
  TrustGeom g;
  g.zoom = zoom;
  const PressPoint at = window_press(g, x, y);
  auto job = [&app, view, down, report, at]() -> fw::Result<fw::Json> {
    if (!view || view->closed()) return fw::err("the dock has no native view");
    auto click = app.native_input().widget_button(*view, down, at.x, at.y, report);
    if (!click) return fw::err("the dock view has no window");
    fw::Json out = {{"road", "nsevent"}, {"wn", click->window_id}};
    if (report) {
      out["at"] =
          fw::Json::array({round_half_away(click->at_x) * 1.0, round_half_away(click->at_y) * 1.0});
      if (click->hit_inside) out["hit_dock"] = *click->hit_inside;
      if (click->hit_class) out["hit"] = *click->hit_class;
    }
    return out;
  };
  if (app.loop_ended()) return fw::err("could not reach the main thread for the click");
  auto got = app.run_on_main<fw::Result<fw::Json>>(job, kClickWait);
  if (!got)
    return fw::err(app.loop_ended() ? "could not reach the main thread for the click"
                                    : "the click did not come back from the main thread");
  return std::move(got).value();
}

RunOutcome cg_execute(fw::App& app, const std::vector<TrustStep>& steps, const TrustGeom& geom,
                      MacClickRoad road, const std::shared_ptr<fw::Webview>& view,
                      const StepGuard& guard, const fw::Clock& clock) {
  Run run{app, geom, view, clock, SystemRoad(app), std::nullopt};
  if (road != MacClickRoad::Pid && view) {
    auto id = app.run_on_main<std::optional<std::int64_t>>(
        [&app, view]() -> std::optional<std::int64_t> {
          if (view->closed()) return std::nullopt;
          return app.native_input().window_id(*view);
        },
        kWindowIdWait);
    if (id && *id) run.window_id = **id;
  }
  auto stopped = [&](const TrustStep& step, bool system) -> std::optional<std::string> {
    return guard ? guard(step, system) : std::nullopt;
  };
  RunOutcome out;
  for (const auto& step : steps) {
    const bool system = step.kind != TrustStep::Kind::Click || road != MacClickRoad::NsEvent;
    // The step's checks see the UI after every event sent before it: the
    // focus a click gave, the field a key moved to.
    run.settle();
    if (auto why = stopped(step, system)) {
      out.refused = std::move(why);
      return out;
    }
    std::optional<std::string> failed;
    switch (step.kind) {
      case TrustStep::Kind::Type:
        failed = run.type(step.text);
        break;
      case TrustStep::Kind::Key:
        failed = run.key(step.keysym);
        break;
      case TrustStep::Kind::Click:
        if (road != MacClickRoad::NsEvent) {
          failed = run.system_click(step.x, step.y);
          break;
        }
        auto press = window_mouse(app, view, true, true, step.x, step.y, geom.zoom);
        if (!press) {
          run.hits.push_back({{"error", press.error()}, {"road", "nsevent"}});
          if (auto why = stopped(step, true)) {
            out.refused = std::move(why);
            return out;
          }
          failed = run.system_click(step.x, step.y);
          break;
        }
        fw::Json rec = std::move(press).value();
        run.pause(30);
        auto release = window_mouse(app, view, false, false, step.x, step.y, geom.zoom);
        if (!release) rec["up_error"] = release.error();
        run.hits.push_back(std::move(rec));
        run.pause(40);
        break;
    }
    if (failed) {
      out.error = std::move(*failed);
      return out;
    }
  }
  out.hits = std::move(run.hits);
  return out;
}

}  // namespace input
