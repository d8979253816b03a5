#pragma once
// What the rest of the shell uses of trusted input and the keychain: the
// speech-recognition grant, the texted-code relay and what the dock tells it,
// and the bodies of this subsystem's commands.

#include "cockpit_link/services.h"
#include "dock/services.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"
#include "framework/runtime.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace input {

// Makes the cockpit webview grant speech-recognition requests without asking
// the agent. Nothing when the window or the webview is missing.
void grant_speech_recognition(fw::App& app);

// The texted-code relay every dock tab gets in its top frame; it installs
// itself only on carrier pages.
std::string pin_relay_script();

// An ask belongs to the page that raised it. A dock tab's main frame
// committed a page at `url`: the tab's ask is withdrawn when that page is off
// the carriers' pages or of another origin than the asking page's. A dock tab
// was closed: its ask is withdrawn. Main thread.
void pin_tab_committed(fw::App& app, const std::string& tab, const std::string& url);
void pin_tab_closed(fw::App& app, const std::string& tab);

// An open texted-code ask of one carrier tab (the table of open asks is
// the dock board's pin_asks).
using PinAsk = dock::PinAsk;
// Reads the argument `ask` of carrier_pin (an object, or an array by
// position); the text says what is wrong with it.
fw::Result<PinAsk> read_ask(const fw::Json& value);

// An answer of the product server: status and body, as the cockpit link's client gives it.
using ServerAnswer = cockpit_link::HttpAnswer;
// GET /api/whoami with the cockpit's session (the cockpit link's client), or
// the client's error text when no HTTP answer came. A function rather than a
// call to the cockpit link so that tests can answer in the server's place; the shell
// hands over the real one when it wires the subsystems.
using IdentityRequest = std::function<fw::Result<ServerAnswer>()>;

// What input needs of the subsystems above it.
struct Neighbours {
  IdentityRequest identity;
};

// The name of the first hook of `neighbours` left empty; none when every
// hook is present.
std::optional<std::string_view> missing_neighbour(const Neighbours& neighbours);
// Hands the application's keychain how it learns the signed-in agent (until
// then every act answers that the server could not be asked). Refused, and
// nothing replaced, when a hook is missing: the text names it.
fw::Status install_neighbours(fw::App& app, Neighbours neighbours);

// The bodies of this subsystem's commands; each decides by the caller.
namespace command {
fw::Result<fw::Json> carrier_keychain(fw::App& app, const fw::Caller& caller, const fw::Json& req);
fw::Result<fw::Json> carrier_pin(fw::App& app, const fw::Caller& caller, std::optional<PinAsk> ask);
fw::Result<fw::Json> carrier_pin_enter(fw::App& app, const fw::Caller& caller,
                                       const std::string& carrier, const std::string& code);
fw::Result<fw::Json> trusted_input(fw::App& app, const fw::Caller& caller, const fw::Json& plan);
fw::Result<fw::Json> zav_login_keychain(fw::App& app, const fw::Caller& caller,
                                        const fw::Json& req);
}  // namespace command

}  // namespace input
