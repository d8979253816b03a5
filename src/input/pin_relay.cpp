// The texted-code relay page script, with the hosts it needs filled in when a
// tab is built (so a replaced host table reaches new tabs): the carrier pages
// it runs on, the WinFlex quiet pages and the challenge frames.

#include "input/services.h"

#include "base/loopback.h"
#include "dock/services.h"
#include "framework/assets.h"
#include "framework/script_values.h"
#include "zav_input_scripts.h"

namespace input {

namespace {

// The host-name fragment of the bot-check challenge frames.
constexpr const char* kChallengeHost = "challenges.cloudflare.com";

}  // namespace

std::string pin_relay_script() {
  const bool local = base::fill_test_mode();
  // The carrier pages it installs itself in are the hosts as
  // carrier_pin_page reads them.
  return fw::fill_script(
      fw::embedded_text(zav_input_scripts(), "pin_relay.js"),
      {{"__WINFLEX_DOMAIN__", fw::Json(dock::dock_host(dock::HostRole::WinflexDomain))},
       {"__CHALLENGE_HOST__", fw::Json(kChallengeHost)},
       {"__PAGE_HOSTS__", fw::Json(dock::carrier_pattern(local))},
       {"__LOCAL_PAGES__", fw::Json(local)}});
}

}  // namespace input
