// The effective access of the built grant table: for each kind of caller
// (origin, window, webview), exactly which commands the table admits.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "context/context.h"
#include "context/hosts.h"
#include "framework/acl.h"
#include "framework/platform.h"

namespace context {
namespace {

using Set = std::set<std::string>;

// check() asks about exactly these program commands, so a command added to the program must also
// be added here or its grants go untested in this suite. The same thirty names are the full
// expectation for local pages, and minus() cuts the development cockpit's set from them.
const Set& app_commands() {
  static const Set k = {
      "adjust_zoom",         "agent_login_begin",  "bg_message",         "carrier_close",
      "carrier_focus",       "carrier_hide",       "carrier_import_pdf", "carrier_import_peek",
      "carrier_keychain",    "carrier_nav",        "carrier_open",       "carrier_page",
      "carrier_pin",         "carrier_pin_enter",  "carrier_place",      "carrier_still",
      "carrier_tab",         "dock_audit",         "dock_state",         "engine_delivery",
      "fetch_engine",        "get_zoom_level",     "open_external",      "probe_report",
      "quiet_update_report", "reload_app",         "server_get",         "trusted_input",
      "window_geometry",     "zav_login_keychain",
  };
  return k;
}

// These twenty-one commands are what the cockpit's own server origin may call. They overlap
// carrier_commands() in one name, carrier_keychain, so the two sets together make 21 + 8 - 1 = 28
// commands.
const Set& cockpit_commands() {
  static const Set k = {
      "dock_state",          "dock_audit",        "open_external",       "carrier_open",
      "carrier_focus",       "carrier_place",     "carrier_hide",        "carrier_close",
      "carrier_nav",         "carrier_tab",       "carrier_import_peek", "carrier_import_pdf",
      "carrier_still",       "agent_login_begin", "engine_delivery",     "get_zoom_level",
      "adjust_zoom",         "window_geometry",   "carrier_keychain",    "carrier_pin_enter",
      "quiet_update_report",
  };
  return k;
}

// A carrier page served over https gets these eight whatever webview of main shows it, the
// cockpit's included.
const Set& carrier_commands() {
  static const Set k = {"bg_message",   "carrier_keychain", "carrier_page", "carrier_pin",
                        "fetch_engine", "probe_report",     "server_get",   "trusted_input"};
  return k;
}

// The set is taken by value, so the shared static sets stay whole. Erasing an absent name does
// nothing, so a misspelled entry in drop leaves the intended command in the expectation and
// check() then reports it.
Set minus(Set s, std::initializer_list<const char*> drop) {
  for (const char* d : drop) s.erase(d);
  return s;
}

// Names no grant may ever admit: framework operations outside the default
// set, the update client's commands, misspellings and case variants.
const std::vector<std::string>& never_granted() {
  // The name with a trailing space and the empty one pin exact comparison: trimming the command or
  // matching it by prefix would admit them. check() asks for all of these from every caller,
  // including the local pages that hold every real command.
  static const std::vector<std::string> k = {
      "window:close",
      "window:set_size",
      "window:set_position",
      "webview:close",
      "updater:check",
      "updater:download_and_install",
      "plugin:updater|check",
      "carrier_opne",
      "Carrier_open",
      "dock_state ",
      "",
      "core:default",
      "allow-dock-state",
  };
  return k;
}

// An unknown kind fails the test through EXPECT_TRUE, since a function that returns a value cannot
// use ASSERT. The fallback host lets the caller go on building its addresses.
std::string domain(std::string_view kind) {
  auto v = host_value(kind);
  EXPECT_TRUE(v) << kind;
  return std::string(v.value_or("missing.test"));
}

std::string cockpit_origin() { return default_cockpit_url(); }
std::string onboarding_origin() { return default_onboarding_url(); }

// One caller and what it should hold. The url is reduced to an origin before the table sees it,
// while window and webview are compared as labels. A name in app that app_commands() lacks would
// never be checked.
struct Case {
  std::string what;
  std::string url;
  std::string window;
  std::string webview;
  Set app;         // the program's commands it may call
  bool framework;  // whether it holds every framework command
};

// The grant table is built once for the whole suite and only read afterwards, so the tests can
// share it in any order.
class AccessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto ctx = build_context({});
    ASSERT_TRUE(ctx) << ctx.error();
    // Sharing ownership keeps the table alive after the local context is destroyed at the end of
    // this function.
    grants_ = ctx->grants;
  }

  // Every granted-or-not decision for one caller, against the expectation.
  void check(const Case& c) {
    SCOPED_TRACE(c.what + ": " + c.url + " in " + c.window + "/" + c.webview);
    // Going through from_url brings address parsing into the test as well, so upper-case hosts and
    // an explicit :443 are judged the way a real address would be.
    auto origin = fw::CallerOrigin::from_url(c.url, fw::kLocalScheme);
    // Comparing admit() with membership checks both directions: a missing grant fails, and so does
    // one the case does not list.
    for (const auto& cmd : app_commands())
      EXPECT_EQ(grants_->admit(cmd, c.window, c.webview, origin), c.app.count(cmd) == 1) << cmd;
    // Framework commands are granted as a block, so one flag gives the expected answer for every
    // one of them.
    for (const auto& cmd : fw::framework_commands())
      EXPECT_EQ(grants_->admit(cmd, c.window, c.webview, origin), c.framework) << cmd;
    for (const auto& cmd : never_granted())
      EXPECT_FALSE(grants_->admit(cmd, c.window, c.webview, origin)) << cmd;
  }

  static inline std::shared_ptr<const fw::GrantTable> grants_;
};

// Local pages reach all thirty commands because each capability has a local entry, and together
// the capabilities cover the whole list. Server origins get only what the capabilities naming them
// grant.
TEST_F(AccessTest, OwnPagesCockpitAndOnboarding) {
  const Set& all = app_commands();
  const Set dev_cockpit = minus(all, {"reload_app", "zav_login_keychain"});
  const Set signin = {"zav_login_keychain"};
  const std::string local = fw::local_url("connecting.html");
  const Case cases[] = {
      {"splash", local, "main", "cockpit", all, true},
      {"local page in a dock tab", local, "main", "carrier_moo:winflex", all, true},
      {"local page in the companion", local, "main", "carrier_fg:docroad", all, true},
      {"cockpit server", cockpit_origin() + "/app/calls?id=1#top", "main", "cockpit",
       cockpit_commands(), false},
      {"cockpit server, root", cockpit_origin(), "main", "cockpit", cockpit_commands(), false},
      {"cockpit server in a dock webview", cockpit_origin() + "/", "main", "carrier_amer",
       cockpit_commands(), false},
      {"cockpit host on another port", cockpit_origin() + ":8443/", "main", "cockpit", {}, false},
      {"cockpit host over http",
       "http" + cockpit_origin().substr(5) + "/",
       "main",
       "cockpit",
       {},
       false},
      {"cockpit host's subdomain",
       "https://www." + cockpit_origin().substr(8) + "/",
       "main",
       "cockpit",
       {},
       false},
      {"development cockpit", "http://localhost:3000/", "main", "cockpit", dev_cockpit, true},
      {"development cockpit, any path", "http://LOCALHOST:3000/fill/verify?x=1", "main", "cockpit",
       dev_cockpit, true},
      {"development cockpit port 3001", "http://localhost:3001/", "main", "cockpit", {}, false},
      {"IPv4 loopback port 3000", "http://127.0.0.1:3000/", "main", "cockpit", {}, false},
      {"IPv6 loopback port 3000", "http://[::1]:3000/", "main", "cockpit", {}, false},
      {"https on the development port", "https://localhost:3000/", "main", "cockpit", {}, false},
      {"onboarding server", onboarding_origin() + "/login", "main", "cockpit", signin, false},
      {"onboarding server in a dock portal", onboarding_origin() + "/login", "main", "carrier_moo",
       signin, false},
      {"development onboarding", "http://localhost:8788/login", "main", "cockpit", signin, false},
      {"any other origin", "https://example.org/", "main", "cockpit", {}, false},
      {"blank page", "about:blank", "main", "cockpit", {}, false},
      {"data address", "data:text/html,hi", "main", "cockpit", {}, false},
  };
  for (const auto& c : cases) check(c);
}

// Each carrier domain is granted as a wildcard over its subdomains, on https and the default port
// only. The same nine addresses are tried for all ten domains.
TEST_F(AccessTest, CarrierAndVendorOrigins) {
  const std::string_view kinds[] = {
      host_kind::kNationalLifePortalDomain,
      host_kind::kNationalLifeGroupDomain,
      host_kind::kEappVendorDomain,
      host_kind::kMooDomain,
      host_kind::kIdentityProviderDomain,
      host_kind::kFgDomain,
      host_kind::kAmerAgentDomain,
      host_kind::kFirelightDomain,
      host_kind::kWinflexDomain,
      host_kind::kIbDomain,
  };
  for (auto kind : kinds) {
    const std::string d = domain(kind);
    // With d as "x.test", "portal.x.test" and "a.b.x.test" match, since the wildcard covers one or
    // more leading labels. The bare "x.test" has no leading label, and "portal-x.test" ends in the
    // domain without a dot before it, so both are refused.
    const Case cases[] = {
        {"subdomain", "https://portal." + d + "/agent/home?x=1#y", "main", "carrier_nationallife",
         carrier_commands(), true},
        {"deeper subdomain in a tab", "https://a.b." + d + "/", "main", "carrier_fg:main",
         carrier_commands(), true},
        {"subdomain in the cockpit webview", "https://portal." + d, "main", "cockpit",
         carrier_commands(), true},
        {"subdomain, upper case, default port", "https://PORTAL." + d + ":443/", "main",
         "carrier_shared", carrier_commands(), true},
        {"subdomain, another port",
         "https://portal." + d + ":8443/",
         "main",
         "carrier_moo",
         {},
         false},
        {"bare domain", "https://" + d + "/", "main", "carrier_moo", {}, false},
        {"plain http", "http://portal." + d + "/", "main", "carrier_moo", {}, false},
        {"look-alike suffix", "https://portal-" + d + "/", "main", "carrier_moo", {}, false},
        {"domain inside a longer host",
         "https://portal." + d + ".example.org/",
         "main",
         "carrier_moo",
         {},
         false},
    };
    for (const auto& c : cases) check(c);
  }
}

TEST_F(AccessTest, CompanionAndDockOnLoopback) {
  // On plain http loopback the companion's own capability adds just this one program command,
  // along with the framework commands.
  const Set probe = {"probe_report"};
  const Set& all = app_commands();
  const std::string ipipeline = domain(host_kind::kEappVendorDomain);
  // Grants add up when several capabilities match. Port 8788 on localhost gives the companion
  // probe_report from its own capability and zav_login_keychain from sign-in. The last row uses a
  // window other than main and is still admitted, so this capability goes by the webview label;
  // the dock portal carrier_fg on loopback gets nothing.
  const Case cases[] = {
      {"companion on iPipeline", "https://apps." + ipipeline + "/docs", "main",
       "carrier_fg:docroad", carrier_commands(), true},
      {"companion, loopback name, other port", "http://localhost:5173/", "main",
       "carrier_fg:docroad", probe, true},
      {"companion, IPv4 loopback", "http://127.0.0.1:3000/", "main", "carrier_fg:docroad", probe,
       true},
      {"companion, IPv4 loopback default port", "http://127.0.0.1/", "main", "carrier_fg:docroad",
       probe, true},
      {"companion, development onboarding",
       "http://localhost:8788/",
       "main",
       "carrier_fg:docroad",
       {"probe_report", "zav_login_keychain"},
       true},
      {"companion, development cockpit", "http://localhost:3000/", "main", "carrier_fg:docroad",
       minus(all, {"reload_app", "zav_login_keychain"}), true},
      {"companion over https on loopback",
       "https://127.0.0.1:9000/",
       "main",
       "carrier_fg:docroad",
       {},
       false},
      {"dock portal, loopback name, other port",
       "http://localhost:5173/",
       "main",
       "carrier_fg",
       {},
       false},
      {"dock portal, IPv4 loopback", "http://127.0.0.1:9000/", "main", "carrier_fg", {}, false},
      {"companion label outside main, loopback", "http://127.0.0.1:9000/", "standin-1",
       "carrier_fg:docroad", probe, true},
  };
  for (const auto& c : cases) check(c);
}

// The companion walks the WinFlex road too: its page reports come from the
// WinFlex hosts over https, as they do from iPipeline's.
TEST_F(AccessTest, CompanionReportsFromTheWinflexRoad) {
  const std::string winflex = domain(host_kind::kWinflexDomain);
  const Case cases[] = {
      {"WinFlex host", "https://www." + winflex + "/wfw_imagefetch.aspx?id=7", "main",
       "carrier_fg:docroad", carrier_commands(), true},
      {"another WinFlex host", "https://apps." + winflex + "/doc", "main", "carrier_fg:docroad",
       carrier_commands(), true},
      {"WinFlex over plain http",
       "http://www." + winflex + "/",
       "main",
       "carrier_fg:docroad",
       {},
       false},
      {"look-alike of WinFlex",
       "https://www.not" + winflex + "/",
       "main",
       "carrier_fg:docroad",
       {},
       false},
      {"a host of no carrier", "https://www.example.org/", "main", "carrier_fg:docroad", {}, false},
  };
  for (const auto& c : cases) check(c);
}

// A matching origin is not enough without a matching label. These addresses all hold commands
// inside main, yet hold none here, and that includes the local page.
TEST_F(AccessTest, StandInWindowsHoldNothing) {
  const std::string d = domain(host_kind::kFgDomain);
  const Case cases[] = {
      {"local page", fw::local_url("connecting.html"), "standin-3", "standin-3", {}, false},
      {"carrier page", "https://portal." + d + "/", "standin-3", "standin-3", {}, false},
      {"development cockpit", "http://localhost:3000/", "standin-3", "standin-3", {}, false},
      {"cockpit server", cockpit_origin() + "/", "standin-3", "standin-3", {}, false},
      {"onboarding", onboarding_origin() + "/login", "standin-3", "standin-3", {}, false},
  };
  for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace context
