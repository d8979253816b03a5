/*
 * Brings the application up: joins the subsystems, decides about updates, opens the main window,
 * puts the cockpit webview on a local splash page, lays out the dock and starts the worker
 * threads. The steps share a Steps value that carries the hooks and hands out the application
 * weakly. Threads and tasks go through SetupHooks, so a caller can replace how they are started. A
 * failure in wiring, window or cockpit webview ends the start with an error, while lesser ones are
 * logged, printed or ignored.
 */
#include "shell/setup.h"
#include "base/identity.h"
#include "documents/services.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/folders.h"
#include "base/loopback.h"
#include "base/threads.h"
#include "cockpit_link/services.h"
#include "dock/services.h"
#include "framework/env.h"
#include "input/services.h"
#include "shell/arrival.h"
#include "shell/cockpit_handlers.h"
#include "shell/diagnostics.h"
#include "shell/geolog.h"
#include "shell/menu.h"
#include "shell/scripts.h"
#include "shell/subsystems.h"
#include "shell/triggers.h"
#include "updates/services.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace shell {

namespace {

// The upper bound is applied last, so it wins if the two bounds ever cross.
double clamp_up_then_down(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

std::string origin_or_empty(const std::string& address) {
  return base::url_origin(address).value_or(std::string());
}

}  // namespace

MonitorFit fit_to_monitor(const std::optional<fw::Monitor>& monitor) {
  MonitorFit fit;
  // Without a usable monitor the default fit goes back with no position, and fit_and_place then
  // leaves the window as it was created.
  if (!monitor || !(monitor->scale > 0) || !std::isfinite(monitor->scale)) return fit;
  const double s = monitor->scale;
  // Everything is worked out in logical points: a 3840 x 2160 monitor at scale 2 counts as 1920 x
  // 1080.
  const double W = monitor->size.w / s, H = monitor->size.h / s;
  // The outer min lets the monitor overrule the minimum size: on a monitor narrower than kMinWidth
  // the window takes the monitor's width.
  fit.width = std::min(clamp_up_then_down(W, kMinWidth, kMainWidth), W);
  // 80 points are held back from the height before the limits apply, so the 1080-point monitor
  // offers 1000. On a low monitor the minimum height can use that reserve up again.
  fit.height = std::min(clamp_up_then_down(H - 80, kMinHeight, kMainHeight), H);
  // Centres the window on its own monitor. The monitor's origin is physical and is scaled as well:
  // one starting at x = 1920 with scale 2 begins at 960 points.
  fit.position = std::pair{monitor->position.x / s + (W - fit.width) / 2,
                           monitor->position.y / s + (H - fit.height) / 2};
  return fit;
}

bool restored_place_ok(const std::array<double, 4>& p) {
  const auto [x, y, w, h] = p;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h))
    return false;
  return std::abs(x) <= 20000 && std::abs(y) <= 20000 && w >= 900 && w <= 10000 && h >= 640 &&
         h <= 10000;
}

fw::Json launch_record() {
  fw::Json fill = nullptr;
  if (auto v = fw::env_get("ZAV_FILL_TEST_URL")) fill = *v;
  return fw::Json{
      {"version", base::kVersionCore},
      {"cockpit", cockpit_link::cockpit_url()},
      {"fill_test_url", fill},
      {"drive", fw::env_is("ZAV_T8_DRIVE", "1")},
      {"evidence_dir", base::evidence_dir().string()},
  };
}

std::vector<CockpitScript> cockpit_scripts() {
  const std::string cockpit_origin = origin_or_empty(cockpit_link::cockpit_url());
  const std::string onboarding = cockpit_link::onboarding_login_url();
  // The origin stays optional here, unlike the cockpit's, so that an onboarding address without
  // one leaves out the login-memory script instead of passing it an empty origin.
  const auto onboarding_origin = base::url_origin(onboarding);
  std::vector<CockpitScript> scripts;
  scripts.push_back({"engine-bridge", cockpit_link::engine_bridge_script()});
  scripts.push_back({"client-marker", cockpit_link::client_marker_script()});
  if (onboarding_origin)
    scripts.push_back({"login-memory", cockpit_link::login_memory_script(*onboarding_origin)});
  if (cockpit_link::access_key())
    scripts.push_back({"gate-unlock", cockpit_link::gate_unlock_script()});
  // The onboarding address always exists (it has a default), so the gate
  // is always told that it is known.
  if (cockpit_link::agent_login_enabled())
    scripts.push_back({"auth-gate", cockpit_link::auth_gate_script(cockpit_origin, true)});
  // These are the same two conditions under which decide_updates starts the quiet-update thread,
  // so the probe is present only when that thread is started; keep the two in step.
  if (!fw::env_is("ZAV_UPDATE", "0") && !updates::quietupdate1::off())
    scripts.push_back({"quiet-probe", updates::quietupdate1::probe_script(cockpit_origin)});
  scripts.push_back({"zoom-hud", dock::zoom_hud_script()});
  scripts.push_back({"staging-badge", staging_badge_script()});
  return scripts;
}

SetupHooks default_setup_hooks() {
  SetupHooks hooks;
  hooks.start_thread = [](fw::App& app, std::string_view name, std::function<void()> body) {
    base::spawn_or_die(app, std::string(name), std::move(body));
  };
  hooks.spawn_task = [](fw::App& app, std::function<void()> task) {
    // The update check waits on the network: the blocking pool.
    if (auto queued = app.runtime().spawn_blocking(std::move(task), "start-up task"); !queued)
      std::fprintf(stderr, "zav-desktop: a start-up task was refused: %s\n",
                   queued.error().c_str());
  };
  hooks.waiter_deps = [](const std::shared_ptr<fw::App>& app) { return waiter_deps(app); };
  hooks.start_cockpit_link = [](const std::shared_ptr<fw::App>& app) {
    cockpit_link::start_session_cookie_refresh(app);
    cockpit_link::start_session_watch(app);
    cockpit_link::spawn_live_socket(app);
  };
  return hooks;
}

fw::Status setup(fw::App& app) { return setup(app, default_setup_hooks()); }

namespace {

using Handle = std::shared_ptr<fw::App>;

// What the steps share: the hooks, and a way to hand a thread or a task the
// application weakly, so that no endless thread keeps it alive (each takes
// its own handle when it starts).
struct Steps {
  fw::App& app;
  const SetupHooks& hooks;
  // The application must already be owned by a shared_ptr when setup runs. Otherwise this handle
  // is empty and no body passed through with_app would ever run.
  std::weak_ptr<fw::App> self = app.weak_from_this();

  std::function<void()> with_app(std::function<void(Handle)> body) const {
    // The handle is copied into the closure because Steps lives on setup's stack and is gone while
    // threads still run. If the application has ended before the thread gets going, the body is
    // skipped. The body receives a strong handle, so one that loops for long has to let go of it
    // itself.
    return [self = self, body = std::move(body)] {
      if (auto a = self.lock()) body(std::move(a));
    };
  }
  void start(std::string_view name, std::function<void(Handle)> body) const {
    hooks.start_thread(app, name, with_app(std::move(body)));
  }
};

// The place an update left to be restored: the page to open and the window's
// place, each only when it may be used.
struct RestoredPlace {
  std::optional<std::string> page;
  std::optional<std::array<double, 4>> window;
};

// The menu needs the window: it is installed with it (open_main_window).

void decide_updates(const Steps& s) {
  if (fw::env_is("ZAV_UPDATE", "0")) {
    // No check will run to settle the state, so it is marked settled here at once.
    updates::update_state(s.app).store(updates::kUpdateSettled, std::memory_order_release);
    return;
  }
  s.hooks.spawn_task(s.app, s.with_app([](Handle a) { updates::run_update_check(std::move(a)); }));
  if (!updates::quietupdate1::off())
    s.start("quiet-update", [](Handle a) { run_quiet_update_thread(std::move(a)); });
}

void write_launch_record() { base::evlog_pinned("launch", launch_record()); }

RestoredPlace take_restored_place() {
  RestoredPlace place;
  auto restore = updates::quiet_take_place();
  if (!restore) return place;
  const std::string origin = origin_or_empty(cockpit_link::cockpit_url());
  // Page and window are judged apart: a window place that fails restored_place_ok is dropped
  // without losing the page, and the other way round. The log entry tells which of the two
  // survived.
  place.page = updates::quietupdate1::restore_url(*restore, origin, base::now_ms());
  if (restore->window && restored_place_ok(*restore->window)) place.window = restore->window;
  base::evlog("update", fw::Json{{"road", "quiet"},
                                 {"stage", "place-restored"},
                                 {"from", restore->from},
                                 {"to", restore->to},
                                 {"page", place.page.has_value()},
                                 {"window", place.window.has_value()}});
  return place;
}

fw::Result<fw::Window*> open_main_window(const Steps& s) {
  fw::WindowOptions wo;
  wo.label = "main";
  wo.title = kMainTitle;
  wo.width = kMainWidth;
  wo.height = kMainHeight;
  wo.min_width = kMinWidth;
  wo.min_height = kMinHeight;
  auto created = s.app.create_window(wo);
  // Without a window nothing further can be built, so this failure goes up to setup. A menu that
  // cannot be installed does not stop the start.
  if (!created) return fw::err(created.error());
  install_refresh_menu(**created);
  return created->get();
}

// The monitor's fit first, then the restored place over it.
MonitorFit fit_and_place(fw::Window& window, const RestoredPlace& restored) {
  std::optional<fw::Monitor> monitor;
  if (auto m = window.current_monitor()) monitor = *m;
  const MonitorFit fit = fit_to_monitor(monitor);
  // The results of these requests are ignored, so a window that refuses to move or resize still
  // starts.
  if (fit.position) {
    (void)window.set_inner_size(fit.width, fit.height);
    (void)window.set_outer_position(fit.position->first, fit.position->second);
  }
  if (restored.window) {
    const auto [x, y, w, h] = *restored.window;
    (void)window.set_inner_size(w, h);
    (void)window.set_outer_position(x, y);
  }
  return fit;
}

fw::Status add_cockpit_on_splash(const Steps& s, fw::Window& window, const MonitorFit& fit) {
  fw::WebviewOptions cockpit_view;
  cockpit_view.label = "cockpit";
  cockpit_view.url = fw::local_url("connecting.html");
  // The splash animates while it waits, maybe for minutes: on the CPU it
  // costs a few percent of a core where software GL would take most of one.
  cockpit_view.cpu_painted = {cockpit_view.url};
  // The strip is taken off both the top and the height, so the cockpit's lower edge still meets
  // the bottom of the fitted window.
  cockpit_view.bounds = {0, dock::kTitleStrip, fit.width, fit.height - dock::kTitleStrip};
  // Scripts are added in the order cockpit_scripts gives them; one with empty source is skipped.
  for (auto& script : cockpit_scripts())
    if (!script.source.empty())
      cockpit_view.init_scripts.push_back({std::move(script.source), false});
  // Setting this switch, or the download one below, to "1" leaves the handler out, which simulates
  // its absence. The handler holds the application weakly and denies a new window once the
  // application is gone.
  if (!fw::env_is("SIMULATE_DROPPED_POPUP", "1"))
    cockpit_view.on_new_window = [self = s.self](fw::Webview& opener,
                                                 const fw::NewWindowRequest& request) {
      auto a = self.lock();
      return a ? cockpit_new_window(*a, opener, request) : fw::NewWindowDecision::deny();
    };
  if (!fw::env_is("SIMULATE_NO_DOWNLOAD", "1"))
    cockpit_view.on_download = cockpit_download_handler(s.self);
  cockpit_view.on_page_load = cockpit_page_load_handler(s.app);
  auto view = window.add_webview(std::move(cockpit_view));
  if (!view) return fw::err(view.error());
  return {};
}

// The remembered carrier's portal, unless it is the one that opens late.
void open_remembered_carrier(fw::App& app) {
  const dock::CarrierRow* row = dock::carrier(dock::dock_view(app).active);
  // A remembered id that the carrier table does not know falls back to the first carrier, so row
  // is not null afterwards.
  if (!row) row = &dock::CARRIERS.front();
  if (row->id != "moo") dock::ensure_tab(app, row->id, "portal", std::nullopt);
}

void first_layout(fw::App& app, fw::Window& window, const MonitorFit& fit) {
  // Tiling comes before the log entry so that the "launch" record describes the finished layout.
  dock::tile(app, window, fit.width, fit.height);
  geolog(app, window, "launch");
}

void apply_saved_zoom(fw::App& app) {
  const double zoom = dock::load_saved_zoom();
  // A saved zoom within 0.001 of 1.0 counts as unzoomed and is not applied: 1.0005 is skipped, 1.1
  // is applied.
  if (std::abs(zoom - 1.0) > 0.001) dock::apply_zoom_everywhere(app, zoom);
}

// The worker threads, in this order.
void start_workers(const Steps& s, const std::string& cockpit_target) {
  s.start("settle-retiles", [](Handle a) { run_settle_retiles(std::move(a)); });
  if (fw::env_is("SIMULATE_CARRIER_OPEN", "1")) {
    const double z = simulation_zoom();
    const bool overshoot = fw::env_is("SIMULATE_CARRIER_OVERSHOOT", "1");
    s.start("carrier-open-simulation",
            [z, overshoot](Handle a) { run_carrier_open_simulation(std::move(a), z, overshoot); });
  }
  const std::string cockpit = cockpit_link::cockpit_url();
  // The waiter bypasses with_app: its dependencies are built here, on the calling thread, and
  // moved along with copies of both addresses. The first is the plain cockpit address; the second
  // is the page to open, which is the restored page if there is one.
  s.hooks.start_thread(s.app, "cockpit-waiter",
                       [deps = s.hooks.waiter_deps(s.app.shared_from_this()), cockpit,
                        cockpit_target] { run_cockpit_waiter(deps, cockpit, cockpit_target); });
  s.start("carrier-address-watcher", [](Handle a) { dock::watch_dock_urls(std::move(a)); });
  s.start("shot-trigger-watcher", [](Handle a) { run_shot_watcher(std::move(a)); });
  if (fw::env_is("ZAV_T8_DRIVE", "1"))
    s.start("drive-channel", [](Handle a) { run_drive_channel(std::move(a)); });
  s.start("focus-trigger-watcher", [](Handle a) { run_focus_watcher(std::move(a)); });
  if (fw::env_set("ZAV_DEBUG"))
    s.start("geometry-dump", [](Handle a) { run_geometry_dump(std::move(a)); });
}

}  // namespace

fw::Status setup(fw::App& app, const SetupHooks& hooks) {
  const Steps s{app, hooks};
  // The subsystems meet before any tab is built; a wiring that lacks a hook
  // ends the start here.
  Subsystems parts = hooks.subsystems ? hooks.subsystems(app) : build_subsystems(app);
  // This has to come first, since later steps call into the subsystems that are handed over here.
  if (auto wired = hand_over(app, std::move(parts)); !wired) return wired;
  decide_updates(s);
  write_launch_record();
  if (auto why = app.native_input().unreachable()) base::evlog("no-x-display", {{"why", *why}});
  // The restored place is taken before the window exists because both halves are needed later: the
  // window's place by fit_and_place, the page by the cockpit waiter.
  const RestoredPlace restored = take_restored_place();
  auto window = open_main_window(s);
  if (!window) return fw::err(window.error());
  const MonitorFit fit = fit_and_place(**window, restored);
  if (auto cockpit = add_cockpit_on_splash(s, **window, fit); !cockpit) return cockpit;
  open_remembered_carrier(app);
  // The dock starts hidden, except in fill-test mode.
  dock::set_dock_visible(app, base::fill_test_mode(), false);
  hooks.start_cockpit_link(app.shared_from_this());
  first_layout(app, **window, fit);
  if (fw::env_set("ZAV_THROTTLE_PROBE"))
    s.start("throttle-probe", [](Handle a) { run_throttle_probe(std::move(a)); });
  input::grant_speech_recognition(app);
  // The zoom is applied once the cockpit and any remembered carrier tab have been requested, so
  // that there are views for it to reach.
  apply_saved_zoom(app);
  // The workers come last because they act on the window, cockpit and dock built above. Without a
  // restored page the waiter's target is the cockpit address itself.
  start_workers(s, restored.page.value_or(cockpit_link::cockpit_url()));
  // Everything is started; nothing here waited for the network.
  return {};
}

}  // namespace shell
