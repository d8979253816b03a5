#pragma once
// What the rest of the shell uses of the cockpit link: where the server is,
// the calls to it, reads of the shared cookie store, sign-in settings, the
// background threads, the system browser, the cockpit's page-script builders,
// the table of background messages that other subsystems add their rows to,
// and the bodies of the cockpit link's commands.

#include "base/curl_request.h"
#include "base/guarded.h"
#include "framework/clock.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"
#include "framework/runtime.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cockpit_link {

// ---------------------------------------------------------------- the server

// ZAV_COCKPIT_URL exactly as set (even empty), else the built-in staging
// cockpit origin. Read on every call.
std::string cockpit_url();
// base::url_host(cockpit_url()), or "localhost" when that has none.
std::string cockpit_host();
// True when the server at `address` gave any HTTP answer within 2 s.
bool server_answers(const std::string& address);

using Headers = base::Headers;

struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;
};
using HttpResult = fw::Result<HttpAnswer>;

// What a call reads besides its arguments; tests give their own.
struct HttpDeps {
  const fw::Clock* clock = nullptr;  // null: the real clock
  std::string program = "curl";      // found on PATH
};

// One request to the cockpit server at `path` with the session cookie: any
// status is an answer; no answer is an error text. Repeats a GET quietly
// through a short outage or a gateway error. Blocks the calling thread.
HttpResult http_call(fw::App& app, std::string_view method, std::string_view path,
                     const std::optional<std::string>& body, const Headers& headers,
                     std::uint32_t max_s, const HttpDeps& deps = {});
// A POST of `value` as compact JSON.
HttpResult post_json(fw::App& app, std::string_view path, const fw::Json& value,
                     std::uint32_t max_s, const HttpDeps& deps = {});

// ---------------------------------------------------------------- the cookie store

// The answer of one store read: the cookies, or why none came.
struct StoreRead {
  std::optional<std::vector<fw::Cookie>> cookies;
  std::string why;  // "asked_on_main_thread", "not_dispatched", "timeout" when no cookies
};

// Reads the store all webviews share from a worker thread: posts the read to
// the main thread and waits at most `timeout`.
StoreRead read_cookie_store(fw::App& app, std::chrono::milliseconds timeout);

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
// A copy of the application's SESSION_COOKIE; none while it is empty.
std::optional<std::string> session_cookie(fw::App& app);

// The agent's interface language from the server ("en", "es"), or "".
std::string seat_lang(fw::App& app);

// ---------------------------------------------------------------- main-thread steps
// Posted from worker threads; each runs once on the main thread and leaves
// undone, without a word, what it cannot do. False when it could not be posted.

bool navigate_cockpit_on_main(fw::App& app, std::string address);
bool pop_carrier_on_main(fw::App& app, std::string carrier);
bool ensure_portal_on_main(fw::App& app, std::string carrier);

// Timed flags of the background messages, each fresh for 600 s on the
// application's clock (as the illustration job cache's 900 s).
void chain_set(fw::App& app, const std::string& name);
// Whether the flag is fresh; with `consume` it is removed either way.
bool chain_fresh(fw::App& app, const std::string& name, bool consume);

// ---------------------------------------------------------------- threads

// Each starts one thread the application owns and returns at once: the
// cookie mirror (every 3 s), the session watch (every 30 s), the live socket.
// The application stops and joins them when its loop ends.
void start_session_cookie_refresh(const std::shared_ptr<fw::App>& app);
void start_session_watch(const std::shared_ptr<fw::App>& app);
void spawn_live_socket(const std::shared_ptr<fw::App>& app);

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

// The dock tabs' scripts of this subsystem: the extension bridge the carriers' fill scripts talk
// through, and one fill-engine loader for a group of pages (a host pattern, an optional path
// pattern, top frame only or not, the engine files in load order, whether
// the local hosts join the National Life field map, the carrier's name for
// its failure banner).
std::string chrome_bridge_script();
std::string engine_group(std::string_view host_pattern,
                         std::optional<std::string_view> path_pattern, bool top_frame_only,
                         const std::vector<std::string_view>& files, bool local_hosts,
                         std::string_view carrier_name);
// The fill-engine loaders of a dock tab of carrier `carrier_id`, one per
// engine group, in load order, each for all frames: the dock installs them as
// they come.
std::vector<fw::InitScript> engine_scripts(std::string_view carrier_id, bool fill_test);

// ---------------------------------------------------------------- background messages

// What the background messages hand to the carrier documents besides their
// own rows; the documents fill it in their `DocumentMessages`. A member left
// empty is a hand-off nobody takes: the messages then go on without it (the
// shell's wiring leaves none empty).
struct DocumentHandoffs {
  // Keeps the e-signature running stamp from a status report's payload.
  std::function<void(fw::App& app, const fw::Json& payload)> note_esign_status;
  // The status-screenshot decision; returns at once.
  std::function<void(fw::App& app, const fw::Json& payload)> maybe_shot_on_status;
  // A picture of the dock tab with this webview label, JPEG when asked, or an
  // error text; waits at most 8 s. Worker threads only.
  std::function<fw::Result<std::string>(fw::App& app, const std::string& label, bool jpeg)>
      snapshot_tab;
};

// One background message as its handler gets it.
struct BgMessage {
  fw::App& app;
  const fw::Caller& caller;  // as the bridge took it, never from the message
  const fw::Json& msg;
  std::string sender;  // the sending dock tab's carrier id, "" for none
  const DocumentHandoffs& docs;
};

// Where a message may come from before its handler runs.
struct SenderRule {
  // False: anyone the grants admit. True: only a dock tab whose top page is
  // on its own carrier's hosts (https, or loopback http in the fill-test mode).
  bool carrier_page = false;
  // With carrier_page: only this carrier's tabs; "" for any carrier's.
  std::string carrier;
  // With carrier_page: a webview that never counts, whatever it shows.
  std::string never_webview;
};

using BgHandler = std::function<fw::Json(const BgMessage& m)>;

struct BgRow {
  std::string type;  // matched whole and exactly
  BgHandler handler;
  SenderRule senders;
  // The answer to a sender the rule refuses, records included; null for the
  // cockpit link's own refusal ("bg-message-refused").
  BgHandler refuse;
};

// The message types, each with its handler and its sender rule: the cockpit link's
// own rows, and those each subsystem adds when it is installed. Filled
// before the first page runs and only read after, from any thread.
class BgTable {
 public:
  // False, and nothing added, for a row without a handler or a type that
  // already has one.
  bool add(BgRow row);
  const BgRow* find(std::string_view type) const;
  const std::vector<BgRow>& rows() const { return rows_; }
  DocumentHandoffs docs;

 private:
  std::vector<BgRow> rows_;
};

// A table holding the cockpit link's own rows and no hand-offs.
BgTable own_bg_table();

// What the carrier documents bring the background messages, as a value:
// their own rows (the table holds those alone) and their hand-offs.
struct DocumentMessages {
  BgTable rows;
  DocumentHandoffs handoffs;
};

// The cockpit link's own rows with the documents' merged in and their hand-offs;
// the text names a row of theirs without a handler or of a type already
// answered.
fw::Result<BgTable> merged_bg_table(DocumentMessages documents);

// What the cockpit link needs of the subsystems above it.
struct Neighbours {
  DocumentMessages documents;

  // For a test that wants the cockpit link without the documents: no rows of
  // theirs, a status report hands nothing on, and a tab picture is not taken.
  static Neighbours for_tests();
};

// The name of the first hook of `neighbours` left empty; none when every
// hook is present.
std::optional<std::string_view> missing_neighbour(const Neighbours& neighbours);
// Merges the documents' rows into the cockpit link's own, once, and makes that the
// application's table. Refused, and nothing replaced, when a hook is missing
// or the merge refuses a row: the text names it. Setup installs it before
// the first page runs.
fw::Status install_neighbours(fw::App& app, Neighbours neighbours);

// The application's message table, which the command answers from: the
// cockpit link's own rows until setup installs the neighbours. Any thread.
std::shared_ptr<const BgTable> bg_messages(fw::App& app);

// Whether `caller`, the dock tab of carrier `sender`, may send a message
// under `rule`.
bool sender_passes(const fw::Caller& caller, std::string_view sender, const SenderRule& rule);

// ---------------------------------------------------------------- commands

namespace command {
fw::Result<fw::Json> agent_login_begin(fw::App& app);
// Answers one message by the row of its type in `table`.
fw::Result<fw::Json> bg_message(fw::App& app, const BgTable& table, const fw::Caller& caller,
                                const fw::Json& msg);
// Takes the cockpit page's answer to the engine request `req_id`; only the
// cockpit webview on the cockpit's own origin delivers. Always null.
fw::Result<fw::Json> engine_delivery(fw::App& app, const fw::Caller& caller, std::uint64_t req_id,
                                     std::uint16_t status, const std::string& body);
fw::Result<fw::Json> fetch_engine(fw::App& app);
fw::Result<fw::Json> open_external(fw::Runtime& pool, const std::string& url);
fw::Result<fw::Json> server_get(fw::Runtime& pool, const std::string& path);
}  // namespace command

}  // namespace cockpit_link
