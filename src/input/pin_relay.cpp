// The texted-code relay page script, with the hosts it needs filled in when a
// tab is built (so a replaced host table reaches new tabs): the carrier pages
// it runs on, the WinFlex quiet pages and the challenge frames.

#include "input/services.h"

#include "base/loopback.h"
#include "dock/services.h"
#include "framework/assets.h"
#include "framework/json.h"
#include "zav_input_scripts.h"

namespace input {

namespace {

// The host-name fragment of the bot-check challenge frames.
constexpr const char* kChallengeHost = "challenges.cloudflare.com";

void fill(std::string& text, std::string_view slot, const fw::Json& value) {
  if (auto at = text.find(slot); at != std::string::npos)
    text.replace(at, slot.size(), fw::dump_json(value));
}

}  // namespace

std::string pin_relay_script() {
  std::string text(fw::embedded_text(zav_input_scripts(), "pin_relay.js"));
  const bool local = base::fill_test_mode();
  fill(text, "__WINFLEX_DOMAIN__", fw::Json(dock::dock_host(dock::HostRole::WinflexDomain)));
  fill(text, "__CHALLENGE_HOST__", fw::Json(kChallengeHost));
  // The carrier pages it installs itself in, the hosts as carrier_pin_page
  // reads them.
  fill(text, "__PAGE_HOSTS__", fw::Json(dock::carrier_pattern(local)));
  fill(text, "__LOCAL_PAGES__", fw::Json(local));
  return text;
}

}  // namespace input
