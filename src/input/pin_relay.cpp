// The texted-code relay page script, with the hosts it needs filled in when a
// tab is built (so a replaced host table reaches new tabs).

#include "input/services.h"

#include "dock/services.h"
#include "framework/assets.h"
#include "framework/json.h"
#include "zav_input_scripts.h"

namespace input {

namespace {

// The host-name fragment of the bot-check challenge frames.
constexpr const char* kChallengeHost = "challenges.cloudflare.com";

void fill(std::string& text, std::string_view slot, std::string_view value) {
  if (auto at = text.find(slot); at != std::string::npos)
    text.replace(at, slot.size(), fw::dump_json(fw::Json(std::string(value))));
}

}  // namespace

std::string pin_relay_script() {
  std::string text(fw::embedded_text(zav_input_scripts(), "pin_relay.js"));
  fill(text, "__WINFLEX_DOMAIN__", dock::dock_host(dock::HostRole::WinflexDomain));
  fill(text, "__CHALLENGE_HOST__", kChallengeHost);
  return text;
}

}  // namespace input
