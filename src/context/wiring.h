#pragma once
// The wiring of the subsystems: where they meet, one per application. The
// shell's setup fills it and hands it to each subsystem's install; the
// subsystems reach it through the application handle, so a second
// application (a test's) starts with a clean one of its own.
//
// The tables are read by the dock's snapshot (and, for some, reset by it)
// and written by the subsystems above the dock: the cockpit link's session
// clocks, the documents' e-signature stamp, the keychain's texted-code asks
// and sign-in presses. Each has its own lock, a leaf lock that is never held
// while DOCK is taken; only the dock snapshot takes them under DOCK, one
// after another.

#include "base/guarded.h"
#include "context/key_store.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace context {

// One carrier's session lifetime; serialised in this key order.
struct SessionClock {
  std::string kind;  // "session" for the sign-in session cookie, "return" for the others
  std::string anchor;
  std::int64_t secs = 0;  // whole seconds left; zero or negative once run out
  bool operator==(const SessionClock&) const = default;
};

// An open texted-code ask of one carrier tab.
struct PinAsk {
  std::string label;
  std::uint32_t len = 0;
  std::string kind;
  std::string page;
  // Who raised it, taken natively when it was told, never from the page:
  // the asking page's origin and which page load of its tab that page is.
  // Never published.
  std::string origin;
  std::uint64_t load = 0;
};

// An answer of the product server: status and body.
struct ServerAnswer {
  int status = 0;
  std::string body;
};
// GET /api/whoami with the cockpit's session (the cockpit link's client), or
// the client's error text when no HTTP answer came.
using IdentityRequest = std::function<fw::Result<ServerAnswer>()>;

// What the subsystems above the dock hand it: their parts of a dock tab's
// page scripts, the download handler of its tabs, the geometry log that a
// re-layout writes, and who hears of a tab's new page or its close. Read and
// replaced through dock::neighbours and dock::install_neighbours, which fill
// in what is left empty.
struct DockNeighbours {
  std::function<std::string()> pin_relay_script;    // the texted-code relay
  std::function<std::string()> clock_probe_script;  // while ZAV_THROTTLE_PROBE is set
  std::function<std::string()> chrome_bridge_script;
  // The fill-engine loaders of a tab of carrier `id`, finished, in order.
  std::function<std::vector<fw::InitScript>(std::string_view id, bool fill_test)> engine_scripts;
  // The download handler of a dock tab of carrier `id`, shown as `name`.
  std::function<fw::DownloadHandler(fw::App& app, std::string id, std::string name)>
      download_handler;
  // Writes one geometry-log record of `window` for the reason `why`.
  std::function<void(fw::App& app, fw::Window& window, std::string_view why)> geometry_log;
  // The main frame of the dock tab `label` committed a page at `url`; the
  // dock tab `label` was closed. Main thread, no dock lock held.
  std::function<void(fw::App& app, const std::string& label, const std::string& url)> tab_committed;
  std::function<void(fw::App& app, const std::string& label)> tab_closed;
};

struct Wiring {
  // Carrier id -> its session clock. Written by the cockpit link.
  base::Guarded<std::map<std::string, SessionClock>> SESSION_CLOCKS;
  // When an F&G e-signature was last reported running (ms since the epoch);
  // 0 for none. Written by the carrier documents.
  std::atomic<std::uint64_t> FG_ESIGN_RUNNING_AT{0};
  // Webview label of the asking tab -> its open texted-code ask. Written by
  // the keychain.
  base::Guarded<std::map<std::string, PinAsk>> PIN_ASKS;
  // Keychain slot (the carrier id) -> automatic sign-in presses since the
  // last fill; reset when the carrier signs in.
  base::Guarded<std::map<std::string, std::uint32_t>> KEYCHAIN_PRESSES;

  // How the carrier keychain learns the signed-in agent. Until setup hands
  // one over, every act answers that the server could not be asked.
  base::Guarded<IdentityRequest> IDENTITY_REQUEST;
  // The keychain's store; none means the desktop's Secret Service. A test
  // hands its own, which it keeps alive while the application runs.
  std::atomic<KeyStore*> KEY_STORE{nullptr};

  // What the shell's setup hands the dock; empty until then.
  base::Guarded<DockNeighbours> DOCK_NEIGHBOURS;
};

// The application's wiring; made clean on first use. Any thread.
inline Wiring& wiring(fw::App& app) { return app.part<Wiring>(); }

}  // namespace context
