/*
 * Decides whether a scheme and host may pass for a carrier's page: the whole-address form parses
 * its text and hands both parts to the two-part form, which consults the test switch last, only
 * for http on a loopback host.
 */
#include "base/loopback.h"

#include "base/address.h"
#include "base/text.h"
#include "framework/env.h"

namespace base {

bool is_loopback_host(std::string_view host) {
  const std::string h = ascii_lower(host);
  return h == "localhost" || h == "127.0.0.1" || h == "::1" || h == "[::1]";
}

bool fill_test_mode() {
  auto v = fw::env_get("ZAV_FILL_TEST_URL");
  return v && !fw::trim_ws(*v).empty();
}

bool https_or_test_loopback(std::string_view scheme, std::string_view host) {
  const std::string s = ascii_lower(scheme);
  if (s == "https") return !host.empty();
  return s == "http" && is_loopback_host(host) && fill_test_mode();
}

bool https_or_test_loopback(std::string_view address) {
  auto web = parse_web_address(address);
  return web && https_or_test_loopback(web->scheme, web->host);
}

}  // namespace base
