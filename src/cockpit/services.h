#pragma once
// What the rest of the shell uses of the cockpit link besides the addresses
// (address.h): sign-in settings, the background threads, the system browser,
// the cockpit's page-script builders and the bodies of the link's commands.

#include "base/guarded.h"
#include "cockpit/address.h"
#include "cockpit/cookie_store.h"
#include "cockpit/http_client.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"
#include "framework/runtime.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cockpit {

// ---------------------------------------------------------------- settings

// ZAV_ONBOARDING_URL trimmed, trailing '/' removed, when that leaves text;
// else the built-in onboarding address. Always an address.
std::string onboarding_login_url();
// ZAV_ACCESS_KEY trimmed; none when unset or empty.
std::optional<std::string> access_key();
// True unless ZAV_AGENT_LOGIN is set to something that, trimmed, is not "1".
bool agent_login_enabled();

// ---------------------------------------------------------------- server session

inline constexpr std::string_view kSessionCookieName = "zav_stg_session";
// The cockpit's session cookie as last read from the cookie store; "" while
// none is known. Written only by the mirror thread; a leaf lock.
extern base::Guarded<std::string> SESSION_COOKIE;
// A copy of SESSION_COOKIE; none while it is empty.
std::optional<std::string> session_cookie();
// True exactly while the live socket is open.
extern std::atomic<bool> WS_CONNECTED;

// Numbers the temporary files of curl runs in this process (0 first).
extern std::atomic<std::uint64_t> COOKIE_CFG_SEQ;
// Owns one temporary file and removes it when dropped (errors ignored).
class TempCleanup {
 public:
  explicit TempCleanup(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempCleanup();
  TempCleanup(const TempCleanup&) = delete;
  TempCleanup& operator=(const TempCleanup&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
// Creates "<prefix>-<pid>-<number>" afresh (never following a link, mode
// 0600) in a folder only this user can enter, and writes `content` to it.
fw::Result<std::unique_ptr<TempCleanup>> private_temp_file(std::string_view prefix, std::string_view content);

// The agent's interface language from the server ("en", "es"), or "".
std::string seat_lang();

// ---------------------------------------------------------------- main-thread steps
// Posted from worker threads; each runs once on the main thread and leaves
// undone, without a word, what it cannot do. False when it could not be posted.

bool navigate_cockpit_on_main(fw::App& app, std::string address);
bool pop_carrier_on_main(fw::App& app, std::string carrier);
bool ensure_portal_on_main(fw::App& app, std::string carrier);

// Timed flags of the background messages, each fresh for 600 s.
void chain_set(const std::string& name);
// Whether the flag is fresh; with `consume` it is removed either way.
bool chain_fresh(const std::string& name, bool consume);
// The clock of the chain flags and of the illustration job cache; null puts
// the real clock back (tests drive the 600 s and 900 s edges).
void set_beats_clock(const fw::Clock* clock);
const fw::Clock& beats_clock();

// ---------------------------------------------------------------- threads

// Each starts one thread the application owns and returns at once: the
// cookie mirror (every 3 s), the session watch (every 30 s), the live socket.
// The application stops and joins them when its loop ends.
void start_session_cookie_refresh(std::shared_ptr<fw::App> app);
void start_session_watch(std::shared_ptr<fw::App> app);
void spawn_live_socket(std::shared_ptr<fw::App> app);

// Hands `address` to the desktop's opener on the blocking pool, then writes
// "system-browser-open" {url, ok, error} (also when the full pool refuses
// the hand-off). Returns at once.
void open_in_system_browser(fw::App& app, const std::string& address);

// ---------------------------------------------------------------- page scripts
// The cockpit's initialisation scripts of this subsystem.

std::string engine_bridge_script();
std::string client_marker_script();
std::string login_memory_script(const std::string& origin);
// Holds no key: the key reaches only a page whose committed top-frame origin
// is a product origin, through gate_unlock_on_load (the cockpit view's page
// loads, while access_key gives a key).
std::string gate_unlock_script();
void gate_unlock_on_load(fw::Webview& view, const fw::PageLoadEvent& ev);
std::string auth_gate_script(const std::string& cockpit_origin, bool onboarding_known);

// The dock tabs' scripts of this subsystem: the extension bridge the carriers' fill scripts talk through, and one
// fill-engine loader for a group of pages (a host pattern, an optional path
// pattern, top frame only or not, the engine files in load order, whether
// the local hosts join the National Life field map, the carrier's name for
// its failure banner).
std::string chrome_bridge_script();
std::string engine_group(std::string_view host_pattern, std::optional<std::string_view> path_pattern,
                         bool top_frame_only, const std::vector<std::string_view>& files, bool local_hosts,
                         std::string_view carrier_name);

// ---------------------------------------------------------------- hand-offs

// The background messages the carrier documents serve (the document roads
// and their status). The handler answers the reply, or none for a type that
// is not theirs; the documents' setup fills it.
using DocumentMessages =
    std::function<std::optional<fw::Json>(fw::App& app, const fw::Caller& caller, const fw::Json& msg)>;
void set_document_messages(DocumentMessages handler);
// The documents' answer to `msg`, or none (also while nothing is installed).
std::optional<fw::Json> document_message(fw::App& app, const fw::Caller& caller, const fw::Json& msg);

// What the background messages hand to the carrier documents besides their
// own messages; the documents' setup fills it. A member left empty is a
// hand-off nobody takes: the messages then go on without it.
struct DocumentHandoffs {
  // Keeps the e-signature running stamp from a status report's payload.
  std::function<void(fw::App& app, const fw::Json& payload)> note_esign_status;
  // The status-screenshot decision; returns at once.
  std::function<void(fw::App& app, const fw::Json& payload)> maybe_shot_on_status;
  // A picture of the dock tab with this webview label, JPEG when asked, or an
  // error text; waits at most 8 s. Worker threads only.
  std::function<fw::Result<std::string>(fw::App& app, const std::string& label, bool jpeg)> snapshot_tab;
};
void set_document_handoffs(DocumentHandoffs handoffs);
// A copy of what is installed (every member empty while nothing is).
DocumentHandoffs document_handoffs();

// ---------------------------------------------------------------- commands

namespace command {
fw::Result<fw::Json> agent_login_begin(fw::App& app);
fw::Result<fw::Json> bg_message(fw::App& app, const fw::Caller& caller, const fw::Json& msg);
// Takes the cockpit page's answer to the engine request `req_id`; only the
// cockpit webview on the cockpit's own origin delivers. Always null.
fw::Result<fw::Json> engine_delivery(const fw::Caller& caller, std::uint64_t req_id, std::uint16_t status,
                                     const std::string& body);
fw::Result<fw::Json> fetch_engine(fw::App& app);
fw::Result<fw::Json> open_external(fw::Runtime& pool, const std::string& url);
fw::Result<fw::Json> server_get(fw::Runtime& pool, const std::string& path);
}  // namespace command

}  // namespace cockpit
