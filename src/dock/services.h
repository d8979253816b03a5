#pragma once
// What the rest of the shell uses of the carrier dock: the carrier table,
// labels and keys, the tab operations, the layout, the zoom, the watcher
// thread, the dock's view of its own state, what the neighbours hand it, and
// the bodies of the dock's commands. The dock's other headers are its own.
//
// Locking: DOCK is the outer lock of the system and stays inside the dock;
// the calls here take it briefly and never across a webview call, an event
// emission, a wait or a file write.

#include "dock/carriers.h"
#include "dock/commands.h"
#include "dock/labels.h"
#include "dock/neighbours.h"
#include "dock/url_rules.h"
#include "framework/platform.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dock {

// The height of the strip above the cockpit that holds the menu bar, in
// logical points; the cockpit and the dock lie below it.
inline constexpr double kTitleStrip = 28;

// ---------------------------------------------------------------- state

// The dock's state as the shell reads it.
struct DockView {
  std::string active;                       // the active carrier
  bool visible = false;
  std::optional<fw::Rect> placement;        // none: the default rectangle
  std::map<std::string, std::string> urls;  // registry key -> last noted address
  std::vector<std::string> live;            // carriers with a registered tab, in opening order
  std::map<std::string, std::string> tab_active;  // carrier id -> its active tab (see active_tab)
};
DockView dock_view();
// The front of the dock as one reading under DOCK: the active carrier,
// whether the dock is shown, and whether the active carrier has a tab on the
// e-application platform's pages.
struct DockFront {
  std::string active;
  bool visible = false;
  bool active_in_flight = false;
};
DockFront dock_front();
// Shows or hides the dock; with `forget_placement` the next layout uses the
// default rectangle. Re-lays out nothing.
void set_dock_visible(bool visible, bool forget_placement);
// Hides the dock as a close does: forgets the placement and counts the close.
void close_dock();

// Whether the last placement of the shown tab had to be moved or resized to
// fit the window. Written only by tile.
extern std::atomic<bool> LAST_PLACE_CLAMPED;

// ---------------------------------------------------------------- hosts

// One value of the host table the dock's address rules read (the file named
// by ZAV_DOCK_HOSTS_FILE laid over it), lower case; none for a kind the table
// does not hold.
std::optional<std::string> host_table_value(std::string_view kind);

// ---------------------------------------------------------------- tabs

// Makes sure the carrier tab's webview exists, building it (at `address`
// when given and parseable, else at the tab's home) and registering the
// carrier as live and the tab as open. False without the window `main`,
// while another build of the same key runs, or when the build fails.
bool ensure_tab(fw::App& app, std::string_view id, std::string_view tab, std::optional<std::string> address);
// Makes a carrier active: its portal tab exists, `dock-active` names it, the
// window is re-laid out and `dock` is emitted. With `pop` it also counts the
// pop, focuses the window and arms the 1.6 s pop-net. Unknown ids do nothing.
void open_carrier(fw::App& app, std::string_view id, bool pop);

// Makes the tab the carrier's active tab, creating it or pointing it at the
// address; re-lays out and emits `dock`. False when the tab cannot be made.
bool switch_tab(fw::App& app, std::string_view id, std::string_view tab, std::optional<std::string> address);
// As switch_tab without changing the active tab.
void open_tab_quiet(fw::App& app, std::string_view id, std::string_view tab, std::optional<std::string> address);
// Reloads it; nothing when there is none. Failures are dropped.
void reload_active_dock(fw::App& app);
// Reloads the webview of that label in the window `main`; nothing when the
// window or the webview is missing.
void reload_webview(fw::App& app, std::string_view label);

// ---------------------------------------------------------------- layout

// The cockpit's placement rectangle (its page pixels): the dock is shown
// there. Re-lays out.
void carrier_place(fw::App& app, double x, double y, double w, double h);
// Lays the window out for an inner size of w × h logical points. Main
// thread. The caller holds no dock lock.
void tile(fw::Window& window, double width, double height);

// Re-lays out the window `main` from its real size, writes a "retile"
// geometry record and runs the dock audit, logging an escape once. Nothing
// when the window is missing or its size or scale cannot be read. Any thread:
// the work runs on the main thread. The caller holds no dock lock.
void retile(fw::App& app);

// ---------------------------------------------------------------- zoom

// The simulated zoom: at first use it reads ZAV_SIM_ZOOM (trimmed, decimal)
// and keeps it only strictly between 0.2 and 5.0. Its own lock, never taken
// together with DOCK.
class SimZoom {
 public:
  std::optional<double> get();
  // Replaces the value, whatever it is; none forgets it.
  void set(std::optional<double> z);
  // Runs `f` with the value while the lock is held.
  template <typename F>
  auto with(F&& f) {
    std::lock_guard lk(mu_);
    init_locked();
    return f(value_);
  }

 private:
  void init_locked();
  std::mutex mu_;
  bool loaded_ = false;
  std::optional<double> value_;
};

extern SimZoom SIM_ZOOM;

// The factor saved in `zoom-level`, limited to 0.8..1.5; 1.0 without a
// folder or file, or when the text is not a finite number.
double load_saved_zoom();
// Writes the factor's shortest decimal text; errors are ignored, and a factor
// that is not a finite number is refused.
void save_zoom(double factor);
// SIM_ZOOM when it holds a value, else the saved zoom.
double placement_zoom();
// Moves the zoom by `delta` stops from the saved factor: logs "zoom-step",
// saves and applies the new stop (also when it did not move).
void step_zoom(fw::App& app, std::int32_t delta, std::string_view source);
// Sets the page zoom of the cockpit and every carrier webview, tells the
// cockpit page, logs "zoom-applied" and re-lays out. Nothing without the
// window `main`.
void apply_zoom_everywhere(fw::App& app, double factor);
// The zoom control drawn in the cockpit page (an initialisation script).
std::string zoom_hud_script();

// ---------------------------------------------------------------- watcher and events

// The watcher's thread body: a pass every 1.2 s for the life of the
// application (the dock clock paces it).
void watch_dock_urls(std::shared_ptr<fw::App> app);
// Takes a fresh snapshot and emits it as the event `dock` to every webview.
// Call with no dock lock held; a failed emission is ignored.
void emit_dock(fw::App& app);

// The PDF address the page of the tab `key` reported at most `max_age_s`
// whole seconds ago, or none. Its own lock, never DOCK.
std::optional<std::string> reported_pdf_url(std::string_view key, std::uint64_t max_age_s);

// The active tab's navigation actions ("back", "forward", "home", ...).
void carrier_navigate(fw::App& app, std::string_view action);

}  // namespace dock
