// Dock labels, registry keys, tab lookups, home addresses with their
// overrides, the display form of addresses, and the host roles.

#include "dock/labels.h"
#include "base/address.h"
#include "dock/services.h"
#include "framework/url.h"

#include "context/hosts.h"
#include "dock/hosts.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace dock {
namespace {

// A carrier id and a tab name are turned into a registry key, a webview label and a home address,
// and these tests pin each step. tab_or_main comes first: it folds unknown tab names to "portal",
// and keys, labels, lookups and home addresses all show the result. Environment variables can
// change labels, home addresses and the host table, so tests that depend on them set them through
// a ScopedEnv. The rest checks the address helpers below this: parsing, host matching, the short
// display form and the host roles. Expected home addresses are built from dock_host, so they
// follow the table in use.
TEST(TabOrMain, KeepsDocEverywhereAndWinflexForMooOnly) {
  struct Case {
    const char* id;
    const char* tab;
    const char* want;
  };
  const Case cases[] = {
      {"fg", "doc", "doc"},       {"moo", "winflex", "winflex"}, {"fg", "winflex", "portal"},
      {"moo", "", "portal"},      {"moo", "Doc", "portal"},      {"moo", "WINFLEX", "portal"},
      {"ib", "portal", "portal"}, {"ib", "docroad", "portal"},   {"nope", "doc", "doc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + "/" + c.tab);
    EXPECT_EQ(tab_or_main(c.id, c.tab), c.want);
  }
}

TEST(DockLabels, FollowTheTabAndTheTestSwitches) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* id;
    const char* tab;
    const char* label;
  };
  const std::map<std::string, std::string> none;
  // A label is a prefix, the id and, for a tab other than portal, a colon and the tab. The
  // exclusive switch replaces the id with "shared" for all carriers but keeps the tab, as in
  // carrier_shared:doc. The unregistered switch changes the prefix to rogue_ for the one id it
  // names. Both compare the value exactly, so "1 " and "FG" do nothing, and with both set the
  // exclusive one wins.
  const Case cases[] = {
      {none, "fg", "portal", "carrier_fg"},
      {none, "fg", "winflex", "carrier_fg"},
      {none, "moo", "winflex", "carrier_moo:winflex"},
      {none, "moo", "Doc", "carrier_moo"},
      {none, "moo", "", "carrier_moo"},
      {none, "fg", "doc", "carrier_fg:doc"},
      {none, "unknown", "doc", "carrier_unknown:doc"},
      {{{"SIMULATE_EXCLUSIVE_CARRIER", "1"}}, "fg", "portal", "carrier_shared"},
      {{{"SIMULATE_EXCLUSIVE_CARRIER", "1"}}, "fg", "doc", "carrier_shared:doc"},
      {{{"SIMULATE_EXCLUSIVE_CARRIER", "1"}}, "ib", "portal", "carrier_shared"},
      {{{"SIMULATE_EXCLUSIVE_CARRIER", "yes"}}, "fg", "portal", "carrier_fg"},
      {{{"SIMULATE_EXCLUSIVE_CARRIER", "1 "}}, "fg", "portal", "carrier_fg"},
      {{{"SIMULATE_UNREGISTERED_CARRIER_VIEW", "fg"}}, "fg", "portal", "rogue_fg"},
      {{{"SIMULATE_UNREGISTERED_CARRIER_VIEW", "fg"}}, "fg", "doc", "rogue_fg:doc"},
      {{{"SIMULATE_UNREGISTERED_CARRIER_VIEW", "fg"}}, "moo", "portal", "carrier_moo"},
      {{{"SIMULATE_UNREGISTERED_CARRIER_VIEW", "fg "}}, "fg", "portal", "carrier_fg"},
      {{{"SIMULATE_UNREGISTERED_CARRIER_VIEW", "FG"}}, "fg", "portal", "carrier_fg"},
      {{{"SIMULATE_UNREGISTERED_CARRIER_VIEW", "fg"}, {"SIMULATE_EXCLUSIVE_CARRIER", "1"}},
       "fg",
       "portal",
       "carrier_shared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + "/" + c.tab + " -> " + c.label);
    // The row's variables must be in place before the label is asked for, and they last for this
    // row alone.
    fw::ScopedEnv env(c.env);
    EXPECT_EQ(dock_tab_label(c.id, c.tab), c.label);
    // Registry keys never follow the switches.
    EXPECT_EQ(dock_key(c.id, c.tab), tab_or_main(c.id, c.tab) == "portal"
                                         ? std::string(c.id)
                                         : std::string(c.id) + ":" + tab_or_main(c.id, c.tab));
  }
}

TEST(DockLabels, KeysAndLabelsReadBack) {
  fw::ScopedEnv env({});
  EXPECT_EQ(tab_for_key("moo:winflex"), "winflex");
  EXPECT_EQ(tab_for_key("fg:doc"), "doc");
  EXPECT_EQ(tab_for_key("moo"), "portal");
  // A colon with nothing after it gives an empty tab, not portal; portal stands for a key without
  // a colon.
  EXPECT_EQ(tab_for_key("moo:"), "");
  // Only the part between the first and second colon is the tab.
  EXPECT_EQ(tab_for_key("a:b:c"), "b");
  EXPECT_EQ(tab_for_key(""), "portal");

  // The second argument is passed over while labels name their carrier: moo comes back although fg
  // was given. Labels without the carrier_ prefix give an empty id.
  EXPECT_EQ(dock_id_for_label("carrier_moo:winflex", "fg"), "moo");
  EXPECT_EQ(dock_id_for_label("carrier_ib", "fg"), "ib");
  EXPECT_EQ(dock_id_for_label("cockpit", "fg"), "");
  EXPECT_EQ(dock_id_for_label("rogue_fg", "fg"), "");
  // The tab part is not checked, so an unknown tab still leads to its carrier.
  EXPECT_EQ(dock_id_for_label("carrier_fg:docroad", "ib"), "fg");
  // In exclusive mode a label no longer tells carriers apart, so the id passed in comes back, even
  // for the cockpit's label.
  env.set("SIMULATE_EXCLUSIVE_CARRIER", "1");
  EXPECT_EQ(dock_id_for_label("carrier_shared", "amer"), "amer");
  EXPECT_EQ(dock_id_for_label("cockpit", "amer"), "amer");
}

TEST(ActiveTab, IsTheStoredTabOrPortal) {
  const std::map<std::string, std::string> tab_active = {{"fg", "doc"}, {"moo", "winflex"}};
  EXPECT_EQ(active_tab(tab_active, "fg"), "doc");
  EXPECT_EQ(active_tab(tab_active, "moo"), "winflex");
  EXPECT_EQ(active_tab(tab_active, "ib"), "portal");
  EXPECT_EQ(active_tab(std::map<std::string, std::string>{}, "fg"), "portal");
}

TEST(TabWebview, FindsTheTabByLabelOnlyWhileMainExists) {
  fw::ScopedEnv env({});
  auto app = fw::HeadlessApp::create({});
  EXPECT_EQ(tab_webview(*app, "fg", "portal"), nullptr);
  auto side = app->create_window({.label = "side"});
  ASSERT_TRUE(side);
  // This webview has the right label but there is no window main yet, so the lookup must still
  // find nothing.
  ASSERT_TRUE((*side)->add_webview({.label = "carrier_fg"}));
  EXPECT_EQ(tab_webview(*app, "fg", "portal"), nullptr) << "no window main";

  auto main = app->create_window({.label = "main"});
  ASSERT_TRUE(main);
  ASSERT_TRUE((*main)->add_webview({.label = "carrier_fg:doc"}));
  ASSERT_TRUE((*main)->add_webview({.label = "carrier_shared"}));
  auto doc = tab_webview(*app, "fg", "doc");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->label(), "carrier_fg:doc");
  // carrier_fg sits in the window side, not in main, and is found now that main exists. The window
  // main is a condition for the lookup, not the place it searches.
  EXPECT_EQ(tab_webview(*app, "fg", "portal")->label(), "carrier_fg");
  // winflex is not a tab of fg, so it folds to portal and finds the same webview.
  EXPECT_EQ(tab_webview(*app, "fg", "winflex")->label(), "carrier_fg");
  EXPECT_EQ(tab_webview(*app, "moo", "portal"), nullptr);
  // The same question found nothing for moo a line earlier; with the switch on, its label becomes
  // carrier_shared, which was added above.
  env.set("SIMULATE_EXCLUSIVE_CARRIER", "1");
  EXPECT_EQ(tab_webview(*app, "moo", "portal")->label(), "carrier_shared");
}

// The table's home addresses, built from the host roles.
std::string home_of(HostRole host, const char* path) { return "https://" + dock_host(host) + path; }

TEST(CarrierHome, TakesTheOverridesInOrderAndFallsBackToTheTable) {
  const std::string nl = home_of(HostRole::NationalLifePortalHost, "/agent/");
  const std::string moo = home_of(HostRole::MooPortalHost, "/enterprise/myportal");
  const std::string fg = home_of(HostRole::FgSalesPortalHost, "/Home/Home");
  const std::string amer = home_of(HostRole::AmerPortalHost, "/");
  const std::string ib = home_of(HostRole::IbPortalHost, "/App");
  const std::string winflex = home_of(HostRole::WinflexHost, "/");
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    const char* id;
    const char* tab;
    std::string want;
  };
  // The order is: moo's winflex tab goes to its own host and ignores the fill test; then a
  // ZAV_FILL_TEST_URL that is not blank; then ZAV_CARRIER_HOME_ with the id in capitals; then the
  // table, where an unknown id gets the nationallife home. A fill test address that does not parse
  // still ends the search: ib falls back to its table home although its own override is valid. A
  // blank one counts as not set.
  const Case cases[] = {
      {"table", {}, "nationallife", "portal", nl},
      {"table moo", {}, "moo", "portal", moo},
      {"table fg", {}, "fg", "portal", fg},
      {"table amer", {}, "amer", "portal", amer},
      {"table ib", {}, "ib", "portal", ib},
      {"unknown id", {}, "acme", "portal", nl},
      {"doc tab is the carrier's home", {}, "fg", "doc", fg},
      {"winflex tab", {}, "moo", "winflex", winflex},
      {"winflex is moo's only", {}, "fg", "winflex", fg},
      {"fill test everywhere",
       {{"ZAV_FILL_TEST_URL", "http://127.0.0.1:8788/fill"}},
       "amer",
       "doc",
       "http://127.0.0.1:8788/fill"},
      {"fill test beats the carrier's own",
       {{"ZAV_FILL_TEST_URL", "http://127.0.0.1:8788/fill"},
        {"ZAV_CARRIER_HOME_IB", "http://127.0.0.1:1/ib"}},
       "ib",
       "portal",
       "http://127.0.0.1:8788/fill"},
      {"fill test spares winflex",
       {{"ZAV_FILL_TEST_URL", "http://127.0.0.1:8788/fill"}},
       "moo",
       "winflex",
       winflex},
      {"blank fill test", {{"ZAV_FILL_TEST_URL", " \t "}}, "ib", "portal", ib},
      {"blank fill test, own override",
       {{"ZAV_FILL_TEST_URL", " "}, {"ZAV_CARRIER_HOME_IB", "http://127.0.0.1:9/ib"}},
       "ib",
       "portal",
       "http://127.0.0.1:9/ib"},
      {"unparsable fill test skips the own override",
       {{"ZAV_FILL_TEST_URL", "not an address"}, {"ZAV_CARRIER_HOME_IB", "http://127.0.0.1:9/ib"}},
       "ib",
       "portal",
       ib},
      {"own override by upper-case id",
       {{"ZAV_CARRIER_HOME_NATIONALLIFE", "https://127.0.0.1:3000/nl"}},
       "nationallife",
       "portal",
       "https://127.0.0.1:3000/nl"},
      {"another carrier's override",
       {{"ZAV_CARRIER_HOME_FG", "https://127.0.0.1:3000/fg"}},
       "moo",
       "portal",
       moo},
      {"unknown id keeps its own override name",
       {{"ZAV_CARRIER_HOME_ACME", "http://127.0.0.1:5/acme"}},
       "acme",
       "portal",
       "http://127.0.0.1:5/acme"},
      {"unparsable own override", {{"ZAV_CARRIER_HOME_AMER", "https://"}}, "amer", "portal", amer},
      {"override used as set, blanks around it dropped",
       {{"ZAV_CARRIER_HOME_FG", "  HTTP://LOCALHOST:3000  "}},
       "fg",
       "portal",
       "http://localhost:3000/"},
      {"any scheme", {{"ZAV_CARRIER_HOME_FG", "about:blank"}}, "fg", "portal", "about:blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fw::ScopedEnv env(c.env);
    EXPECT_EQ(tab_home_url(c.id, c.tab), c.want);
    // carrier_home_url takes no tab, so it can be compared on portal rows alone. The string_view
    // makes this a comparison of text; two plain char pointers would compare by address.
    if (std::string_view(c.tab) == "portal") {
      EXPECT_EQ(carrier_home_url(c.id), c.want);
    }
  }
}

TEST(ParseAbsoluteUrl, AcceptsWhatBrowsersLoadAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // The wanted text is the normalized form: scheme and host in lower case, a default or empty port
  // dropped, an empty path written as a slash, tabs and line breaks removed, blanks and non-ASCII
  // bytes percent-encoded. Host names are decoded once: %2E becomes a dot, but %252e becomes %2e,
  // and the percent sign left over makes the host invalid. In a path, %2E stays as written.
  const Case cases[] = {
      {"https://Portal.Example.TEST/App?q=1#f", "https://portal.example.test/App?q=1#f"},
      {"HTTPS://x.test", "https://x.test/"},
      {"https://x.test:443/a", "https://x.test/a"},
      {"http://x.test:8080/a", "http://x.test:8080/a"},
      {"http://x.test:/a", "http://x.test/a"},
      {"\n https://x.test/a\tb \r\n", "https://x.test/ab"},
      {"https://x.test/a b?c d#e f", "https://x.test/a%20b?c%20d#e%20f"},
      {"https://x.test/caf\xc3\xa9", "https://x.test/caf%C3%A9"},
      {"about:blank", "about:blank"},
      {"data:text/html,hi", "data:text/html,hi"},
      {"not an address", std::nullopt},
      {"", std::nullopt},
      {"/relative/path", std::nullopt},
      {"https://", std::nullopt},
      {"https://x.test:99999/", std::nullopt},
      {"https://exa mple.test/", std::nullopt},
      // A name that starts like an IPv4 address keeps its path as written.
      {"http://127.0.0.1.evil.test/", "http://127.0.0.1.evil.test/"},
      {"http://10.0.0.1.evil.test//a/./b?q#f", "http://10.0.0.1.evil.test//a/./b?q#f"},
      {"http://127.0.0.1.evil.test:99x/", std::nullopt},
      // A host name is written decoded and in lower case; one that decodes
      // to a character hosts may not hold names no host.
      {"https://Portal%2EExample.test/a%2Eb", "https://portal.example.test/a%2Eb"},
      {"http://%31%32%37.0.0.1:3000/", "http://127.0.0.1:3000/"},
      {"https://a.test%2f.x.test/", std::nullopt},
      {"https://a.test%5c.x.test/", std::nullopt},
      {"https://a%3a1.x.test/", std::nullopt},
      {"https://a%20b.x.test/", std::nullopt},
      {"https://a%00.x.test/", std::nullopt},
      {"https://a%7f.x.test/", std::nullopt},
      {"https://a%252e.x.test/", std::nullopt},
      {"https://caf%C3%A9.x.test/", std::nullopt},
      {"https://a%22b.x.test/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fw::parse_absolute_url(c.text), c.want);
  }
}

TEST(UrlHost, IsTheParsedHostAndDomainsEndAtADot) {
  EXPECT_EQ(base::url_host("https://user:pw@A.Example.test:8443/x"), "a.example.test");
  EXPECT_EQ(base::url_host("https://a.example.test#frag"), "a.example.test");
  // about:blank parses as an address but has no host, so it gives the same empty answer as
  // garbage.
  EXPECT_EQ(base::url_host("about:blank"), std::nullopt);
  EXPECT_EQ(base::url_host("garbage"), std::nullopt);
  // The escaped pair in the source is one backslash. Read as a slash, it ends the host, so the @
  // and what follows belong to the path and the host is evil.test.
  EXPECT_EQ(base::url_host("https://evil.test\\@portal.example.test/"), "evil.test")
      << "a backslash is a slash";
  EXPECT_TRUE(base::host_within("example.test", "example.test"));
  EXPECT_TRUE(base::host_within("a.b.example.test", "example.test"));
  // The text ends in example.test but there is no dot before it, so a plain comparison of endings
  // would wrongly accept it.
  EXPECT_FALSE(base::host_within("badexample.test", "example.test"));
  EXPECT_FALSE(base::host_within("example.test.evil", "example.test"));
  EXPECT_FALSE(base::host_within("test", "example.test"));
  // An empty domain holds no host. Otherwise a missing domain value would match every address.
  EXPECT_FALSE(base::host_within("example.test", ""));
}

TEST(PrettyUrl, IsShortAndQueryFree) {
  EXPECT_EQ(pretty_url("https://portal.fg.test/App/?token=1#x"), "portal.fg.test/App");
  EXPECT_EQ(pretty_url("about:blank"), "about:blank");
  // The fragment and query go first and then the trailing slashes, however many there are; an
  // address without a scheme is handled the same way.
  EXPECT_EQ(pretty_url("a.test/path//?q#f"), "a.test/path");
  EXPECT_EQ(pretty_url("https://a.test///"), "a.test");
  // What is kept lies between the first and the second "://", here the single letter a.
  EXPECT_EQ(pretty_url("x://a://b"), "a");
  EXPECT_EQ(pretty_url(""), "");
  const std::string long_path = "https://a.test/" + std::string(100, 'p');
  EXPECT_EQ(pretty_url(long_path), long_path.substr(8, 72));
  std::string accents;
  // This letter takes two bytes in UTF-8, so 80 of them are 160 bytes. Cut at 72 characters, 144
  // bytes remain; a cut at 72 bytes would leave half as many letters.
  for (int i = 0; i < 80; ++i) accents += "\u00e9";
  EXPECT_EQ(pretty_url("https://" + accents).size(), 72u * 2) << "72 characters, not bytes";
}

TEST(DockHosts, EveryRoleHasAValueAndHostsLieInTheirDomains) {
  struct Containment {
    HostRole host;
    HostRole domain;
  };
  // Pairs each host role with the domain it must lie in. The nationallife sign-in host belongs to
  // the identity provider's domain, not to the carrier's.
  const Containment inside[] = {
      {HostRole::NationalLifePortalHost, HostRole::NationalLifeDomain},
      {HostRole::NationalLifeSigninHost, HostRole::IdentityProviderDomain},
      {HostRole::EappMooHost, HostRole::EappDomain},
      {HostRole::MooPortalHost, HostRole::MooDomain},
      {HostRole::FgSalesPortalHost, HostRole::FgDomain},
      {HostRole::AmerPortalHost, HostRole::AmerAgentDomain},
      {HostRole::AmerToolsHost, HostRole::AmerAgentDomain},
      {HostRole::AmerToolsDemoHost, HostRole::AmerAgentDomain},
      {HostRole::WinflexHost, HostRole::WinflexDomain},
      {HostRole::IbPortalHost, HostRole::IbDomain},
  };
  for (const auto& c : inside) {
    const std::string host = dock_host(c.host);
    SCOPED_TRACE(host);
    ASSERT_FALSE(host.empty());
    // A grant admits a domain's subdomains only: a host is never the domain.
    EXPECT_NE(host, dock_host(c.domain));
    // host_within also accepts a host equal to the domain, so this check cannot replace the
    // inequality above it.
    EXPECT_TRUE(base::host_within(host, dock_host(c.domain)));
  }
  // The shared table's own values are read, not copies of them.
  EXPECT_EQ(dock_host(HostRole::EappDomain),
            context::host_value(context::host_kind::kEappVendorDomain).value());
  EXPECT_EQ(dock_host(HostRole::FgSalesPortalHost),
            context::host_value(context::host_kind::kFgSalesPortalHost).value());
  // Roles that share a domain or a carrier must still name different hosts; a value entered twice
  // would pass the containment checks above.
  EXPECT_NE(dock_host(HostRole::AmerToolsHost), dock_host(HostRole::AmerToolsDemoHost));
  EXPECT_NE(dock_host(HostRole::AmerPortalHost),
            context::host_value(context::host_kind::kAmerSigninHost).value());
  EXPECT_NE(dock_host(HostRole::MooPortalHost),
            context::host_value(context::host_kind::kMooSigninHost).value());
}

TEST(DockHosts, FollowAReplacedHostTable) {
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's file.
  const auto file = std::filesystem::temp_directory_path() /
                    ("zav-dock-hosts-" + std::to_string(::getpid()) + ".json");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // anything reads the file.
  std::ofstream(file) << R"({"amer_agent_domain": "Americo.Example", "ib_domain": "localhost"})";
  fw::ScopedEnv env({{kHostsFileVar, file.string()}});
  // The file spells the domain with a capital and the role gives it in lower case, the form parsed
  // hosts have.
  EXPECT_EQ(dock_host(HostRole::AmerAgentDomain), "americo.example");
  // Hosts inside a replaced domain move with it: the file names just the domain, and the
  // tools-demo host and the carrier homes below are built on the new value.
  EXPECT_EQ(dock_host(HostRole::AmerToolsDemoHost), "tools-demo.americo.example");
  EXPECT_EQ(carrier_home_url("amer"), "https://agent.americo.example/");
  EXPECT_EQ(carrier_home_url("ib"), "https://app.localhost/App");
  EXPECT_EQ(dock_host(HostRole::FgDomain),
            context::host_value(context::host_kind::kFgDomain).value())
      << "kinds the file does not name keep the table's value";
  // Once the variable is gone the table's own value must return within the same process, so a
  // replaced value may not be kept from an earlier call.
  env.unset(kHostsFileVar);
  EXPECT_NE(dock_host(HostRole::AmerAgentDomain), "americo.example");
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace dock
