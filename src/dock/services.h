#pragma once
// What the rest of the shell uses of the carrier dock: the carrier table,
// labels and keys, the host roles, the tab operations, the layout, the zoom,
// the watcher thread, the dock's view of its own state, the page reports and
// the bodies of the dock's commands. The dock's other headers are its own
// (the shell's setup installs what the neighbours hand the dock through
// dock/neighbours.h).
//
// Every table of the dock belongs to one application: the calls here read
// and change that application's tables only.
//
// Locking: DOCK is the outer lock of the system and stays inside the dock;
// the calls here take it briefly and never across a webview call, an event
// emission, a wait or a file write.

#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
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

// ---------------------------------------------------------------- carriers

// The fixed carrier table.
struct CarrierRow {
  std::string_view id;
  std::string_view name;        // display name
  std::string_view short_code;  // two letters
};
using Carrier = CarrierRow;

// The five carriers, in this order; it is the order of the cockpit's lists.
inline constexpr std::array<CarrierRow, 5> CARRIERS{{
    {"nationallife", "National Life", "NL"},
    {"moo", "Mutual of Omaha", "MO"},
    {"fg", "F&G", "FG"},
    {"amer", "Americo", "AM"},
    {"ib", "DirirOvura", "IB"},
}};

// The row whose id equals `id` exactly (case-sensitive, no trimming), or null.
const CarrierRow* carrier(std::string_view id);

// ---------------------------------------------------------------- labels and addresses

// How carrier ids, tab names, webview labels and registry keys fit together.
// Nothing here takes the DOCK lock; the environment is read anew at every
// call, so a switch changed while the process runs counts at the next call.

// The webview label of the carrier's portal tab: "carrier_" + id, bent by the
// test switches SIMULATE_EXCLUSIVE_CARRIER ("carrier_shared" for every id)
// and SIMULATE_UNREGISTERED_CARRIER_VIEW ("rogue_" + the id it names).
std::string dock_label(std::string_view id);
// The webview label of any tab: the portal label, then ":" and the tab name
// for the tabs other than "portal".
std::string dock_tab_label(std::string_view id, std::string_view tab);
// The registry key of a tab: the id for the portal, else id ":" tab. The test
// switches never change keys.
std::string dock_key(std::string_view id, std::string_view tab);
// The carrier id named by a webview label ("" when it is not a carrier
// label); `fallback` (the active carrier) under SIMULATE_EXCLUSIVE_CARRIER.
std::string dock_id_for_label(std::string_view label, std::string_view fallback);

// Who the host events are for (fw::App::emit's audiences).
// The cockpit view's own pages: its local content and the cockpit origins,
// the pages whose grants let them read the dock's state. The dock's state,
// the probes, the downloads and the splash's events go to these alone.
bool cockpit_page(const fw::EventPage& page);
// The dock's tabs; their hidden companions are none.
bool carrier_tab(const fw::EventPage& page);

// The live webview of a carrier tab, by label only; none while the window
// `main` does not exist.
std::shared_ptr<fw::Webview> tab_webview(fw::App& app, std::string_view id, std::string_view tab);

// The carrier's active tab: its entry in `Dock.tab_active`, or "portal". The
// caller holds DOCK and passes that map from the locked record.
std::string active_tab(const std::map<std::string, std::string>& tab_active, std::string_view id);

// The short display form of an address: no scheme, query, fragment or
// trailing "/", at most 72 characters.
std::string pretty_url(std::string_view address);

// The address without scheme, query, fragment and trailing slashes, in lower
// case (full Unicode mapping). Nothing else is normalised.
std::string url_key(std::string_view address);

// ---------------------------------------------------------------- state

// The dock's state as the shell reads it.
struct DockView {
  std::string active;  // the active carrier
  bool visible = false;
  std::optional<fw::Rect> placement;        // none: the default rectangle
  std::map<std::string, std::string> urls;  // registry key -> last noted address
  std::vector<std::string> live;            // carriers with a registered tab, in opening order
  std::map<std::string, std::string> tab_active;  // carrier id -> its active tab (see active_tab)
};
DockView dock_view(fw::App& app);
// The front of the dock as one reading under DOCK: the active carrier,
// whether the dock is shown, and whether the active carrier has a tab on the
// e-application platform's pages.
struct DockFront {
  std::string active;
  bool visible = false;
  bool active_in_flight = false;
};
DockFront dock_front(fw::App& app);
// Shows or hides the dock; with `forget_placement` the next layout uses the
// default rectangle. Re-lays out nothing.
void set_dock_visible(fw::App& app, bool visible, bool forget_placement);
// Hides the dock as a close does: forgets the placement and counts the close.
void close_dock(fw::App& app);

// Whether the last placement of the shown tab had to be moved or resized to
// fit the window. Written only by tile.
bool last_place_clamped(fw::App& app);

// ---------------------------------------------------------------- hosts

// The host roles the dock's rules name. The domains (and the F&G sales
// portal host) are the dock's host settings (dock/hosts.h: the shared table,
// or a test's replacement); the other single hosts are fixed names under
// their domain, so a grant for the domain admits them.
enum class HostRole {
  NationalLifeDomain,  // the National Life (portal) domain
  NationalLifeGroupDomain,
  NationalLifePortalHost,
  IdentityProviderDomain,  // serves the National Life sign-in
  NationalLifeSigninHost,  // at the identity provider
  EappDomain,              // the iPipeline e-application domain
  EappMooHost,             // its Mutual of Omaha host
  MooDomain,
  MooSigninHost,  // the sign-in page's host (a setting of the host table)
  MooPortalHost,  // the producer portal
  FgDomain,
  FgSalesPortalHost,
  FgSigninHost,  // the F&G identity host
  AmerAgentDomain,
  AmerSigninHost,  // the Americo account host
  AmerPortalHost,
  AmerToolsHost,
  AmerToolsDemoHost,
  FirelightDomain,
  WinflexDomain,
  WinflexHost,  // the illustration site
  IbDomain,
  IbPortalHost,
};

// The lower-case value of a role; empty while its domain has none. Read
// anew at every call, so a replaced host table reaches every rule.
std::string dock_host(HostRole role);

// One value of the host table the dock's address rules read (the file named
// by ZAV_DOCK_HOSTS_FILE laid over it), lower case; none for a kind the table
// does not hold.
std::optional<std::string> host_table_value(std::string_view kind);

// Host patterns are regular-expression texts tested against the page's host
// name without flags. "(^|\.)" + the domain + "$": the domain and every name
// under it. Domains that share their last label go into one alternation
// before that ending; several endings become one alternation of such forms.
// Empty names are skipped; with none left the pattern matches no host.
std::string domain_form(std::initializer_list<std::string_view> domains);
// "^" + the host + "$"; several hosts become one alternation.
std::string exact_form(std::initializer_list<std::string_view> hosts);
// "|^localhost$|^127\.0\.0\.1$", added to a pattern under a fill test.
std::string_view local_host_addition();

// The pattern of the extension bridge: every carrier and vendor domain, the
// National Life sign-in host, the local hosts under a fill test, DirirOvura.
std::string carrier_pattern(bool fill_test);
// The same hosts read natively: whether a lower-case host name is one that
// carrier_pattern matches.
bool carrier_host(std::string_view host, bool fill_test);

// ---------------------------------------------------------------- tabs

// Makes sure the carrier tab's webview exists, building it (at `address`
// when given and parseable, else at the tab's home) and registering the
// carrier as live and the tab as open. False without the window `main`,
// while another build of the same key runs, or when the build fails.
bool ensure_tab(fw::App& app, std::string_view id, std::string_view tab,
                std::optional<std::string> address);
// Makes a carrier active: its portal tab exists, `dock-active` names it, the
// window is re-laid out and `dock` is emitted. With `pop` it also counts the
// pop, focuses the window and arms the 1.6 s pop-net. Unknown ids do nothing.
void open_carrier(fw::App& app, std::string_view id, bool pop);

// Makes the tab the carrier's active tab, creating it or pointing it at the
// address; re-lays out and emits `dock`. False when the tab cannot be made.
bool switch_tab(fw::App& app, std::string_view id, std::string_view tab,
                std::optional<std::string> address);
// Reloads the webview of the active carrier's active tab; nothing when there
// is none. Failures are dropped.
void reload_active_dock(fw::App& app);
// Reloads the webview of that label in the window `main`; nothing when the
// window or the webview is missing.
void reload_webview(fw::App& app, std::string_view label);

// ---------------------------------------------------------------- layout

// The cockpit's placement rectangle (its page pixels): the dock is shown
// there. Re-lays out.
void carrier_place(fw::App& app, double x, double y, double w, double h);
// Lays the application's window out for an inner size of w × h logical
// points. Main thread. The caller holds no dock lock.
void tile(fw::App& app, fw::Window& window, double width, double height);

// Re-lays out the window `main` from its real size, writes a "retile"
// geometry record and runs the dock audit, logging an escape once. Nothing
// when the window is missing or its size or scale cannot be read. Any thread:
// the work runs on the main thread. The caller holds no dock lock.
void retile(fw::App& app);

// ---------------------------------------------------------------- zoom

// The simulated zoom: at first use it reads ZAV_SIM_ZOOM (trimmed, decimal)
// and keeps it only strictly between 0.2 and 5.0. Its own lock, never taken
// together with DOCK.
std::optional<double> sim_zoom(fw::App& app);
// Replaces the simulated zoom, whatever it is; none forgets it.
void set_sim_zoom(fw::App& app, std::optional<double> z);

// The factor saved in `zoom-level`, limited to 0.8..1.5; 1.0 without a
// folder or file, or when the text is not a finite number.
double load_saved_zoom();
// Writes the factor's shortest decimal text; errors are ignored, and a factor
// that is not a finite number is refused.
void save_zoom(double factor);
// The simulated zoom when it holds a value, else the saved zoom.
double placement_zoom(fw::App& app);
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
// application (the application's clock paces it).
void watch_dock_urls(std::shared_ptr<fw::App> app);
// Takes a fresh snapshot and emits it as the event `dock` to every webview.
// Call with no dock lock held; a failed emission is ignored.
void emit_dock(fw::App& app);

// The PDF address the page of the tab `key` reported at most `max_age_s`
// whole seconds ago, or none. Its own lock, never DOCK.
std::optional<std::string> reported_pdf_url(fw::App& app, std::string_view key,
                                            std::uint64_t max_age_s);

// The active tab's navigation actions ("back", "forward", "home", ...).
void carrier_navigate(fw::App& app, std::string_view action);

// ---------------------------------------------------------------- page reports

// What a page inside a docked portal tab reports about itself: the argument
// `info` of `carrier_page`.
struct PageInfo {
  std::string href;                    // the page's full address
  std::string title;                   // "" when the page has none
  bool has_password = false;           // a visible password box
  bool ready = false;                  // the document has finished loading
  std::optional<double> cookie_age;    // seconds since the marker cookie's stamp
  std::optional<std::string> pdf_url;  // a PDF the page shows inside itself
  std::optional<bool> touched;         // a real key, pointer, touch or paste reached it
  bool operator==(const PageInfo&) const = default;
};

// Reads the record from its JSON value: an object with the keys `href`,
// `title`, `hasPassword` (required), `ready`, `cookieAge`, `pdfUrl` and
// `touched` (optional; null leaves the last three unset), or an array of
// five to seven elements in that order. Other keys are ignored. The error is
// the reason the call fails with; the expectation texts "struct PageInfo",
// "struct PageInfo with 7 elements" and "fewer elements in array" are the
// record's own.
fw::Result<PageInfo> decode_page_info(const fw::Json& value);

// ---------------------------------------------------------------- commands

// The bodies of the dock's commands. Argument decoding is the command
// table's; a body's error rejects the call, and a refusal of the operation
// is an ordinary answer.
namespace command {

fw::Result<fw::Json> adjust_zoom(fw::App& app, std::int32_t delta);
fw::Result<fw::Json> carrier_close(fw::App& app, const std::string& id,
                                   std::optional<bool> confirm);
fw::Result<fw::Json> carrier_focus(fw::App& app, const std::string& id);
fw::Result<fw::Json> carrier_hide(fw::App& app, std::optional<std::string> why,
                                  std::optional<std::string> what);
fw::Result<fw::Json> carrier_nav(fw::App& app, const std::string& action);
fw::Result<fw::Json> carrier_open(fw::App& app, const std::string& id);
fw::Result<fw::Json> carrier_page(fw::App& app, const fw::Caller& caller, const PageInfo& info);
fw::Result<fw::Json> carrier_place(fw::App& app, double x, double y, double w, double h);
fw::Result<fw::Json> carrier_tab(fw::App& app, const std::string& id, const std::string& tab);
fw::Result<fw::Json> dock_audit(fw::App& app);
// The snapshot, keys in declared order.
fw::Result<fw::OrderedJson> dock_state(fw::App& app);
fw::Result<fw::Json> get_zoom_level(fw::App& app);
fw::Result<fw::Json> reload_app(fw::App& app, std::optional<std::string> target);
fw::Result<fw::Json> window_geometry(fw::App& app);

}  // namespace command

}  // namespace dock
