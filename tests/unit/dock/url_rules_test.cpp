// Address keys and the carrier reading of portal addresses, on the built-in
// host table (placeholder hosts under .test).
#include "dock/url_rules.h"

#include "base/address.h"
#include "context/grants.h"
#include "dock/hosts.h"
#include "dock/labels.h"
#include "dock/services.h"
#include "framework/acl.h"
#include "framework/env.h"
#include "framework/platform.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <optional>

namespace {

// The key is the text between the first "://" and the next one, or the whole text when there is
// none, cut at the query or fragment, stripped of trailing slashes and lower-cased. Port and user
// information stay, so the same page on another port has another key.
TEST(UrlKey, DropsSchemeCaseSlashesQueryAndFragmentOnly) {
  struct Case {
    const char* address;
    const char* key;
  };
  // The order of the cuts shows in the first row: with ?a=1#x gone, "Home/Home/" ends in a slash
  // that can then be trimmed. Escapes and dot segments are left as written, so %41 does not become
  // "a". Lower-casing reaches beyond ASCII, as the last row's É shows. Empty text and an address
  // of slashes alone both give an empty key.
  const Case cases[] = {
      {"https://Portal.FG.test/Home/Home/?a=1#x", "portal.fg.test/home/home"},
      {"http://portal.fg.test/home/home///", "portal.fg.test/home/home"},
      {"https://portal.fg.test:8443/a", "portal.fg.test:8443/a"},
      {"https://user@portal.fg.test/a", "user@portal.fg.test/a"},
      {"about:blank", "about:blank"},
      {"About:Blank?x#y", "about:blank"},
      {"https://a.test/r://b.test/c?q", "a.test/r"},
      {"", ""},
      {"https:////", ""},
      {"https://www.a.test/%41/./../", "www.a.test/%41/./.."},
      {"https://A.test/\xc3\x89T\xc3\x89", "a.test/\xc3\xa9t\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(dock::url_key(c.address), c.key) << c.address;
}

using C = dock::Classification;

// The host chooses the carrier, and then the host or words in the address choose between "in" and
// "out". An address without a known host gives no value at all, which is different from "out".
TEST(Classify, NamesTheCarrierAndWhetherThePageIsSignedOut) {
  struct Case {
    const char* address;
    std::optional<C> want;
  };
  // The rows come in near pairs that mark the edge of a rule. /AUTH/ counts as out in any case,
  // while /authorize does not, because the slash behind the word is part of it. F&G's portal root
  // is out only when written with its bare "/": without the slash, or with ?x=1 behind it, it is
  // in. The e-application platform stays in even at /login.
  const Case cases[] = {
      {"https://login.auth0-identity.test/u/login", C{"nationallife", "out"}},
      {"https://any.ipipeline-eapp.test/login", C{"nationallife", "in"}},
      {"https://agents.nationallife-agents.test/agent/", C{"nationallife", "in"}},
      {"https://agents.nationallife-agents.test/AUTH/x", C{"nationallife", "out"}},
      {"https://agents.nationallife-agents.test/authorize", C{"nationallife", "in"}},
      {"https://x.nationallife-group.test/Login.aspx", C{"nationallife", "out"}},
      {"https://login.mutualofomaha-producer.test/", C{"moo", "out"}},
      {"https://producer.mutualofomaha-producer.test/enterprise/myportal", C{"moo", "in"}},
      {"https://producer.mutualofomaha-producer.test/home#signin", C{"moo", "out"}},
      {"https://producer.mutualofomaha-producer.test/a?next=https://b/logout", C{"moo", "in"}},
      {"https://identity.fglife-sales.test/anything", C{"fg", "out"}},
      {"https://portal.fglife-sales.test/", C{"fg", "out"}},
      {"https://portal.fglife-sales.test", C{"fg", "in"}},
      {"https://portal.fglife-sales.test/?x=1", C{"fg", "in"}},
      {"https://portal.fglife-sales.test/Home/Home", C{"fg", "in"}},
      {"https://other.fglife-sales.test/SessionTimeout", C{"fg", "out"}},
      {"https://account.americo-agent.test/", C{"amer", "out"}},
      {"https://www.americo-agent.test/SignIn", C{"amer", "out"}},
      {"https://www.americo-agent.test/", C{"amer", "in"}},
      {"https://dirirovura-portal.test/App", C{"ib", "in"}},
      {"https://app.dirirovura-portal.test/accounts", C{"ib", "out"}},
      {"https://app.dirirovura-portal.test/x/login", C{"ib", "out"}},
      {"no scheme at all", std::nullopt},
      {"about:blank", std::nullopt},
      {"https://example.test/", std::nullopt},
      // A word that stands only behind a second "://" is not seen.
      {"https://producer.mutualofomaha-producer.test/a://b/login", C{"moo", "in"}},
  };
  // The address is printed with a mismatch because the loop goes on after a failure and would not
  // otherwise tell which row it was.
  for (const auto& c : cases) EXPECT_EQ(dock::classify(c.address), c.want) << c.address;
}

// A domain matches only as a whole or behind a dot, so "evilfglife-sales.test" is not a subdomain.
// Text before an "@" is user information, and a backslash ends the host as a slash does in http(s)
// addresses, so both disguised rows really lead to evil.test.
TEST(Classify, ReadsTheParsedHostSoLookAlikesAndDisguisesAreNoCarrier) {
  // Hosts that only end in a carrier's letters, or carry it elsewhere.
  for (const char* address : {
           "https://evilfglife-sales.test/Home",
           "https://notdirirovura-portal.test/App",
           "https://fglife-sales.test.evil.test/Home",
           "https://portal.fglife-sales.test@evil.test/Home",
           "https://evil.test\\@portal.fglife-sales.test/Home",
           "https://evil.test/?https://portal.fglife-sales.test/",
       })
    EXPECT_EQ(dock::classify(address), std::nullopt) << address;
  // A port or user information does not hide the carrier's own host.
  EXPECT_EQ(dock::classify("https://portal.fglife-sales.test:8443/"), (C{"fg", "out"}));
  // The user name is dropped before the host is compared, which leaves the identity host, and that
  // counts as out on every path tried here.
  EXPECT_EQ(dock::classify("https://agent@identity.fglife-sales.test/x"), (C{"fg", "out"}));
}

// Every rule that decides by host reads an address the same way: the grant
// check, the host and origin readers, the carrier reading and the cookies.
// Spellings of one host are that host to all of them; an escape that decodes
// to a character hosts may not hold, or a blob: around a blob:, is no host
// (and no grant) to any of them.
TEST(OneHost, EveryRuleReadsAnAddressAsTheSameHost) {
  // The table comes from the application's own builder and not from a copy made for the test, so a
  // changed grant shows up in the rows below. The ASSERT has to come before the dereference that
  // follows.
  auto grants = context::build_grant_table();
  ASSERT_TRUE(grants) << grants.error();
  // A reference into what grants holds, so grants has to stay in scope for as long as the table is
  // asked.
  const fw::GrantTable& table = **grants;
  struct Case {
    const char* address;
    std::optional<std::string> host;
    // No value and the text "null" are different answers: the first is for an address that cannot
    // be read, the second for one that can be read but has no origin to compare, such as a blob:
    // around a blob:.
    std::optional<std::string> origin;
    bool fg;             // the carrier reading (and F&G's cookies) name F&G
    bool carrier_grant;  // F&G's portal may call a carrier command
    bool cockpit_grant;  // the cockpit may call a cockpit command
  };
  const std::optional<std::string> none;
  // Escapes are decoded once: %2e becomes a dot and gives the portal's host, while %252f becomes
  // "%2f", whose "%" rules the host out. Port 443 is the default for https and drops out of the
  // origin, and 03000 is read as the number 3000. A blob: has no host but does have the origin of
  // its inner address, so it gets the grant without being read as a carrier.
  const Case cases[] = {
      {"https://portal.fglife-sales.test/", "portal.fglife-sales.test",
       "https://portal.fglife-sales.test", true, true, false},
      {"https://portal%2efglife-sales.test/", "portal.fglife-sales.test",
       "https://portal.fglife-sales.test", true, true, false},
      {"https://PORTAL%2EFGLIFE-SALES.TEST:443/", "portal.fglife-sales.test",
       "https://portal.fglife-sales.test", true, true, false},
      {"https://u:p@portal.fglife-sales.test/", "portal.fglife-sales.test",
       "https://portal.fglife-sales.test", true, true, false},
      {"blob:https://portal.fglife-sales.test/x", none, "https://portal.fglife-sales.test", false,
       true, false},
      // Decoded, these hold "/", "@", ":", "\", a blank or "%": no host.
      {"https://evil.test%2f.portal.fglife-sales.test/", none, none, false, false, false},
      {"https://evil.test%40portal.fglife-sales.test/", none, none, false, false, false},
      {"https://evil.test%3a1.portal.fglife-sales.test/", none, none, false, false, false},
      {"https://evil.test%5c.portal.fglife-sales.test/", none, none, false, false, false},
      {"https://evil%20.portal.fglife-sales.test/", none, none, false, false, false},
      {"https://evil.test%252f.portal.fglife-sales.test/", none, none, false, false, false},
      {"blob:https://evil.test%2f.portal.fglife-sales.test/x", none, "null", false, false, false},
      // Only a blob of an http(s) address has that address's origin.
      {"blob:blob:https://portal.fglife-sales.test/x", none, "null", false, false, false},
      {"blob:blob:http://localhost:3000/x", none, "null", false, false, false},
      // The development cockpit, however its address is spelt.
      {"http://localhost:3000/", "localhost", "http://localhost:3000", false, true, true},
      {"http://LOCALHOST:3000/", "localhost", "http://localhost:3000", false, true, true},
      {"http://localhost:03000/", "localhost", "http://localhost:3000", false, true, true},
      {"http://u:p@localhost:3000/", "localhost", "http://localhost:3000", false, true, true},
      {"HTTP://Loc%61lHost:03000", "localhost", "http://localhost:3000", false, true, true},
      {"blob:http://localhost:3000/x", none, "http://localhost:3000", false, true, true},
      {"http://localhost:3001/", "localhost", "http://localhost:3001", false, false, false},
      {"http://localhost%2f:3000/", none, none, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(base::url_host(c.address), c.host);
    EXPECT_EQ(base::url_origin(c.address), c.origin);
    const auto carrier = dock::classify(c.address);
    // The carrier is looked at only when there is one, so a row without a classification counts as
    // not F&G.
    EXPECT_EQ(carrier && carrier->carrier == "fg", c.fg);
    const auto caller = fw::CallerOrigin::from_url(c.address, fw::kLocalScheme);
    // Both admit calls put the same caller to the table and differ in command and label. The
    // portal's origin passes only this one, localhost:3000 passes both, and localhost:3001 passes
    // neither, because the port is part of the origin.
    EXPECT_EQ(table.admit("bg_message", "main", "carrier_fg", caller), c.carrier_grant);
    EXPECT_EQ(table.admit("dock_state", "main", "cockpit", caller), c.cockpit_grant);
    // F&G's cookies go exactly where the carrier reading sees F&G.
    const auto host = base::url_host(c.address);
    // An address without a host matches no cookie domain, which is why the host is checked before
    // it is dereferenced.
    EXPECT_EQ(host && base::cookie_domain_matches(".fglife-sales.test", *host), c.fg);
  }
}

// The hosts file comes in two forms, a flat object and a list of kind and value pairs. Whatever it
// does not replace keeps the built-in value.
TEST(DockHostsFile, ReplacesOnlyTheKindsItNamesAndIsIgnoredWhenBroken) {
  test_support::TempDir dir("zav-hosts");
  auto write = [&](const std::string& name, const std::string& text) {
    test_support::write_text(dir.path() / name, text);
    return (dir.path() / name).string();
  };
  // One usable entry among two that must be passed over: an unknown name, and a number where text
  // is expected. Neither may cost the file its good entry.
  const std::string flat =
      write("flat.json", R"({"fg_domain": "LOCALHOST", "nonsense": "x", "moo_domain": 5})");
  const std::string table =
      write("table.json", R"({"hosts": [{"kind": "fg_sales_portal_host", "value": "127.0.0.1"}]})");
  const std::string broken = write("broken.json", "{\"fg_domain\": ");

  fw::ScopedEnv env({{dock::kHostsFileVar, flat}});
  // The file says LOCALHOST and the address localhost, so letter case does not matter for a
  // replaced domain either.
  EXPECT_EQ(dock::classify("http://localhost:3000/portal/fg"), (C{"fg", "in"}));
  EXPECT_EQ(dock::host_settings()->moo_domain, "mutualofomaha-producer.test")
      << "not text: the table's value";
  EXPECT_EQ(dock::classify("https://portal.fglife-sales.test/Home"), std::nullopt)
      << "the domain was replaced";

  // Pointing the variable at another file is enough: the next call reads the new settings, with no
  // reset in between.
  env.set(dock::kHostsFileVar, table);
  EXPECT_EQ(dock::classify("http://127.0.0.1:3000/"), (C{"fg", "out"}));
  EXPECT_EQ(dock::fg_signin_url(), "https://127.0.0.1/");
  EXPECT_EQ(dock::host_table_value("fg_sales_portal_host"), "127.0.0.1");
  EXPECT_EQ(dock::host_table_value("fg_domain"), "fglife-sales.test");
  EXPECT_EQ(dock::host_table_value("no_such_kind"), std::nullopt);

  // Cut-off JSON, a file that does not exist and an empty path must all leave the carrier reading
  // working, and none of them may raise an error.
  for (const std::string& path : {broken, (dir.path() / "missing.json").string(), std::string()}) {
    SCOPED_TRACE(path);
    env.set(dock::kHostsFileVar, path);
    EXPECT_EQ(dock::classify("https://portal.fglife-sales.test/Home"), (C{"fg", "in"}));
  }
}

}  // namespace

namespace {

// The results are thrown away on purpose: in the loop, the test fails only if a call crashes or
// throws.
TEST(AddressRules, GarbageNeverBreaksThem) {
  const std::string long_host = "https://" + std::string(100000, 'a') + ".fglife-sales.test/";
  for (const std::string& text :
       {std::string("://"), std::string("https://"), std::string("\xff\xfe://\xc3"),
        std::string("https://\x00x/", 11), std::string("https://[::1/"),
        std::string("https://a@@b/"), std::string("https://%zz/"), long_host, std::string(":"),
        std::string()}) {
    (void)dock::url_key(text);
    (void)dock::classify(text);
    (void)base::parse_web_address(text);
  }
  // A label of 100'000 letters, far beyond what DNS allows, is still matched by its domain ending.
  // It is in although the path is "/", because the rule about the root belongs to the portal host
  // alone.
  EXPECT_EQ(dock::classify(long_host), (C{"fg", "in"}));
}

}  // namespace
