/*
 * Checks how a call from a web page is admitted or refused by command name, window label, webview
 * label and the address of the calling frame. Granted addresses are compiled into patterns, the
 * caller's address is reduced to scheme, host and port, and the grant table compares the two after
 * matching the labels as globs. The tests take these steps one at a time, then run whole decisions
 * against a shared sample table. A last group compares the table's indexed lookup with a plain
 * walk over its entries and checks entry order and the refusal text.
 */
#include "framework/acl.h"

#include "framework/platform.h"
#include "support/grant_walk.h"
#include "test_grants.h"

#include <gtest/gtest.h>

namespace fw {
namespace {

// ---------------------------------------------------------------- patterns

struct CompiledCase {
  const char* text;
  const char* scheme;
  const char* host;
  // An empty port stands for the scheme's default one and "*" for any port. Other ports are
  // compared as text, so they must be brought to one spelling: "03000" becomes "3000", or a caller
  // on port 3000 would not equal it.
  const char* port;
};

TEST(OriginPatternTest, CompilesTheOriginShapes) {
  const CompiledCase cases[] = {
      {"https://*.example.com", "https", "*.example.com", ""},
      {"http://localhost:3000", "http", "localhost", "3000"},
      {"http://localhost:*", "http", "localhost", "*"},
      {"http://127.0.0.1:*", "http", "127.0.0.1", "*"},
      {"HTTPS://Cockpit.Example.COM", "https", "cockpit.example.com", ""},
      {"https://cockpit.example.com/", "https", "cockpit.example.com", ""},
      {"https://*.example.com/*", "https", "*.example.com", ""},
      {"https://a.example.com/*?*#*", "https", "a.example.com", ""},
      {"https://a.example.com:443", "https", "a.example.com", ""},  // the default port is no port
      {"http://a.example.com:80/", "http", "a.example.com", ""},
      {"http://localhost:03000", "http", "localhost", "3000"},
      {"http://[::1]:8080", "http", "::1", "8080"},
  };
  for (const auto& c : cases) {
    // All rows pass through the same lines below, so the trace is what tells which row failed.
    SCOPED_TRACE(c.text);
    auto p = OriginPattern::compile(c.text);
    // The fields below are read through p, so a row that fails to compile ends the test here, with
    // the compiler's reason in the message.
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->text, c.text);
    EXPECT_EQ(p->scheme, c.scheme);
    EXPECT_EQ(p->host, c.host);
    EXPECT_EQ(p->port, c.port);
  }
}

TEST(OriginPatternTest, RefusesEverythingElseWithAReason) {
  const char* bad[] = {
      "",
      "example.com",               // no scheme
      "https://",                  // no host
      "https://*",                 // wildcard host that is not "*."
      "https://*.",                // "*." without a domain
      "https://*example.com",      // wildcard glued to the name
      "https://a.*.example.com",   // wildcard in the middle
      "https://*.*.example.com",   // two wildcards
      "*://example.com",           // wildcard scheme
      "https://example.com/path",  // a path that restricts
      "https://example.com/*/x",
      "https://example.com?q=1",    // a query that restricts
      "https://example.com#top",    // a fragment that restricts
      "https://example.com:abc",    // port not digits
      "https://example.com:70000",  // port out of range
      "https://example.com:",       // empty port
      "https://example.com:3000:1",
      "https://user@example.com",  // user info
      "https://exa mple.com",
      "https://exa(mple).com",      // pattern groups
      "https://:name.example.com",  // named group
      "https://a..example.com",     // empty label
      "https://[::1",               // unclosed bracket
      "https://[nonsense]",
      "https://b\u00fccher.example",  // non-ASCII host
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto p = OriginPattern::compile(text);
    ASSERT_FALSE(p);
    // Only this phrase is fixed; the rest of the message may change without breaking the test.
    EXPECT_NE(p.error().find("bad address pattern"), std::string::npos) << p.error();
  }
}

// ---------------------------------------------------------------- caller origins

struct OriginCase {
  // Also the expected o.url: the address is kept exactly as given, even when nothing in it could
  // be parsed.
  const char* url;
  // True just for the rows whose scheme is the local one, in either case. Those rows leave the
  // host empty, so local content is recognised by this flag and not by a host.
  bool local;
  const char* scheme;
  // For a caller that is not local, an empty host means that no pattern can match, though the
  // scheme may still be set, as with "about".
  const char* host;
  const char* port;
};

TEST(CallerOriginTest, ParsesFrameAddresses) {
  const OriginCase cases[] = {
      {"https://A.Example.COM:443/x?y#z", false, "https", "a.example.com", ""},
      {"http://localhost:3000/", false, "http", "localhost", "3000"},
      {"http://localhost:80/", false, "http", "localhost", ""},
      {"http://localhost:03000/", false, "http", "localhost", "3000"},
      {"http://[::1]:8080/", false, "http", "::1", "8080"},
      {"http://[0:0::1]/", false, "http", "::1", ""},
      {"https://user:pw@a.example.com/", false, "https", "a.example.com", ""},
      {"https://a.example.com@evil.example/", false, "https", "evil.example", ""},
      // A name that starts like a loopback address is a name, not loopback.
      {"http://127.0.0.1.evil.example:3000/", false, "http", "127.0.0.1.evil.example", "3000"},
      {"blob:https://a.example.com/2f0c-11", false, "https", "a.example.com", ""},
      // Escapes in a name are read once, as every host rule reads them.
      {"https://a%2eexample.COM/", false, "https", "a.example.com", ""},
      {"https://evil.example%2f.a.example.com/", false, "https", "", ""},
      {"https://evil.example%40a.example.com/", false, "https", "", ""},
      // Only a blob of an http(s) address has that address's origin.
      {"blob:blob:https://a.example.com/2f0c-11", false, "blob", "", ""},
      {"blob:blob:http://localhost:3000/x", false, "blob", "", ""},
      {"blob:https://evil.example%2f.a.example.com/x", false, "blob", "", ""},
      {"zav://localhost/index.html", true, "zav", "", ""},
      {"ZAV://localhost/", true, "zav", "", ""},
      // Addresses that name no host match nothing.
      {"about:blank", false, "about", "", ""},
      {"data:text/html,hi", false, "data", "", ""},
      {"blob:null/2f0c-11", false, "blob", "", ""},
      {"https://a.example.com:99999/", false, "https", "", ""},
      {"not a url", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto o = CallerOrigin::from_url(c.url, kLocalScheme);
    EXPECT_EQ(o.local, c.local);
    EXPECT_EQ(o.scheme, c.scheme);
    EXPECT_EQ(o.host, c.host);
    EXPECT_EQ(o.port, c.port);
    EXPECT_EQ(o.url, c.url);
  }
}

TEST(CallerOriginTest, UnparsableAddressMatchesNoPattern) {
  // The pattern leaves the port open on purpose, so a refusal below cannot come from a port that
  // merely differs.
  auto any_port = OriginPattern::compile("http://localhost:*");
  ASSERT_TRUE(any_port);
  GrantTable table;
  // Only a window is listed. The webview label "x" used below matches nothing in the grant, so the
  // window match alone carries the admission.
  table.add("c", CommandGrant{.remote = *any_port, .windows = {"main"}});
  auto admitted = [&](const char* url) {
    return table.admit("c", "main", "x", CallerOrigin::from_url(url, kLocalScheme));
  };
  for (const char* url : {"not a url", "http://localhost:99999/", "about:blank"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(admitted(url));
  }
  // These two show that the grant does work, so the refusals above are not those of a grant that
  // matches nobody. The second has an empty port, which "*" covers too.
  EXPECT_TRUE(admitted("http://localhost:1/"));
  EXPECT_TRUE(admitted("http://localhost/"));
}

// ---------------------------------------------------------------- globs

TEST(GlobTest, PlainLabelsMatchOnlyThemselves) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_FALSE(glob_match("main", "Main"));
  EXPECT_FALSE(glob_match("main", ""));
  // A label without wildcards is no prefix: a grant for carrier_fg does not reach its tabs. The
  // next line shows that "*" does run across the colon.
  EXPECT_FALSE(glob_match("carrier_fg", "carrier_fg:docroad"));
  EXPECT_TRUE(glob_match("carrier_*", "carrier_fg:docroad"));
  EXPECT_TRUE(glob_match("cock?it", "cockpit"));
  // The bracket takes exactly one character, here "1", and the star takes the remaining "2". With
  // "standin-x" the bracket already fails.
  EXPECT_TRUE(glob_match("standin-[0-9]*", "standin-12"));
  EXPECT_FALSE(glob_match("standin-[0-9]*", "standin-x"));
  // The view is five characters long and includes the NUL. A matcher that stopped at the NUL would
  // see "ma*" and wrongly match "main".
  EXPECT_FALSE(glob_match(std::string_view("ma*\0x", 5), "main"));
}

// ---------------------------------------------------------------- the decision

struct DecisionCase {
  const char* what;
  const char* command;
  const char* window;
  const char* webview;
  // The address of the calling frame, from which the origin is derived; the labels say where the
  // frame sits, not what it has loaded.
  const char* url;
  bool admitted;
};

class GrantDecisionTest : public ::testing::TestWithParam<DecisionCase> {
 protected:
  static std::shared_ptr<GrantTable> table() {
    // Built on the first call and shared by all rows, so a row must only read it; a change made by
    // one would alter the outcome of later ones.
    static auto t = testing::sample_table();
    return t;
  }
};

TEST_P(GrantDecisionTest, Decides) {
  const auto& c = GetParam();
  auto origin = CallerOrigin::from_url(c.url, kLocalScheme);
  EXPECT_EQ(table()->admit(c.command, c.window, c.webview, origin), c.admitted)
      << c.what << ": " << c.command << " from " << c.url << " in " << c.window << "/" << c.webview;
}

// Many rows differ from a neighbour in one part, so a wrong result points at the part that was
// misjudged. With window "side", the webview carrier_fg:docroad is admitted by its own glob
// although the window is not main, so a match on either label is enough. A wildcard host spans
// several labels but needs at least one: a.b.winflex.example passes and winflex.example does not.
// The expected values depend on the grants in the sample table, so a change there has to be
// followed here.
const DecisionCase kDecisions[] = {
    // Local content in window main.
    {"splash may restart", "reload_app", "main", "cockpit", "zav://localhost/splash.html", true},
    {"local in a tab webview", "bg_message", "main", "carrier_amer:login", "zav://localhost/x",
     true},
    {"local listens", "event:listen", "main", "cockpit", "zav://localhost/", true},
    // The cockpit server's origin.
    {"cockpit server: no restart", "reload_app", "main", "cockpit", "https://cockpit.example/",
     false},
    {"cockpit server: dock_state", "dock_state", "main", "cockpit", "https://cockpit.example/app",
     true},
    {"cockpit server: carrier_open", "carrier_open", "main", "cockpit", "https://cockpit.example/",
     true},
    {"cockpit server: no listeners", "event:listen", "main", "cockpit", "https://cockpit.example/",
     false},
    {"cockpit host over http", "dock_state", "main", "cockpit", "http://cockpit.example/", false},
    {"cockpit subdomain", "dock_state", "main", "cockpit", "https://x.cockpit.example/", false},
    // Loopback: host name and address are different hosts; ports are exact.
    {"localhost:3000", "dock_state", "main", "cockpit", "http://localhost:3000/", true},
    {"localhost:3000 no restart", "reload_app", "main", "cockpit", "http://localhost:3000/", false},
    {"localhost:3000 framework", "event:listen", "main", "cockpit", "http://localhost:3000/", true},
    {"localhost:3001", "dock_state", "main", "cockpit", "http://localhost:3001/", false},
    {"127.0.0.1:3000", "dock_state", "main", "cockpit", "http://127.0.0.1:3000/", false},
    {"localhost:3000 over https", "dock_state", "main", "cockpit", "https://localhost:3000/",
     false},
    {"localhost default port", "dock_state", "main", "cockpit", "http://localhost/", false},
    {"localhost:8788 signin", "zav_login_keychain", "main", "cockpit", "http://localhost:8788/",
     true},
    {"localhost:8788 nothing else", "dock_state", "main", "cockpit", "http://localhost:8788/",
     false},
    // Carrier subdomain patterns.
    {"winflex tab", "bg_message", "main", "carrier_moo:winflex", "https://a.b.winflex.example/x",
     true},
    {"winflex tab probe", "probe_report", "main", "carrier_moo:winflex",
     "https://w.winflex.example/", true},
    {"bare domain", "bg_message", "main", "carrier_moo", "https://winflex.example/", false},
    {"plain http", "bg_message", "main", "carrier_moo", "http://www.winflex.example/", false},
    {"other port", "bg_message", "main", "carrier_moo", "https://www.winflex.example:8443/", false},
    {"explicit default port", "bg_message", "main", "carrier_moo",
     "https://www.winflex.example:443/", true},
    {"upper-case address", "bg_message", "main", "carrier_moo", "HTTPS://WWW.Carrier.Example/",
     true},
    {"look-alike suffix", "bg_message", "main", "carrier_moo", "https://xcarrier.example/", false},
    {"carrier host as prefix", "bg_message", "main", "carrier_moo",
     "https://a.carrier.example.evil.example/", false},
    {"carrier in the query", "bg_message", "main", "carrier_moo",
     "https://evil.example/?u=https://a.carrier.example", false},
    {"carrier as user name", "bg_message", "main", "carrier_moo",
     "https://a.carrier.example@evil.example/", false},
    {"blob of a carrier page", "bg_message", "main", "carrier_moo",
     "blob:https://a.carrier.example/1-2", true},
    {"carrier page: no cockpit command", "carrier_open", "main", "carrier_moo",
     "https://a.carrier.example/", false},
    // The companion's own glob adds the loopback origins for it alone.
    {"companion on 127.0.0.1", "probe_report", "main", "carrier_fg:docroad",
     "http://127.0.0.1:5555/", true},
    {"companion framework", "event:listen", "main", "carrier_fg:docroad", "http://127.0.0.1:5555/",
     true},
    {"companion: no carrier command", "bg_message", "main", "carrier_fg:docroad",
     "http://127.0.0.1:5555/", false},
    {"portal on 127.0.0.1", "probe_report", "main", "carrier_amer", "http://127.0.0.1:5555/",
     false},
    {"companion outside main", "probe_report", "side", "carrier_fg:docroad", "http://localhost:9/",
     true},
    {"companion on iPipeline", "trusted_input", "main", "carrier_fg:docroad",
     "https://a.ipipeline.example/", true},
    // Webview globs admit outside window main; a tab label is no webview glob.
    {"portal webview elsewhere", "bg_message", "side", "carrier_amer", "https://x.carrier.example/",
     true},
    {"tab webview elsewhere", "bg_message", "side", "carrier_amer:tab",
     "https://x.carrier.example/", false},
    // Onboarding origin: that one command, in any webview of main.
    {"signin in a portal", "zav_login_keychain", "main", "carrier_amer", "https://signin.example/",
     true},
    {"signin: no framework", "event:listen", "main", "cockpit", "https://signin.example/", false},
    // Stand-in pop-ups: no grant names their window.
    {"stand-in local", "dock_state", "standin-1", "standin-1", "zav://localhost/", false},
    {"stand-in cockpit origin", "dock_state", "standin-1", "standin-1", "https://cockpit.example/",
     false},
    // Unknown keys: exact, case-sensitive names.
    {"misspelt", "dock_statex", "main", "cockpit", "zav://localhost/", false},
    {"capitalised", "Dock_state", "main", "cockpit", "zav://localhost/", false},
    {"trailing blank", "dock_state ", "main", "cockpit", "zav://localhost/", false},
    {"not a framework default", "window:close", "main", "cockpit", "zav://localhost/", false},
    // Addresses without an origin.
    {"about:blank", "dock_state", "main", "cockpit", "about:blank", false},
    {"garbage address", "dock_state", "main", "cockpit", "::::", false},
};

// Makes one test per row, numbered by position, so inserting a row shifts the test names of the
// rows after it.
INSTANTIATE_TEST_SUITE_P(Table, GrantDecisionTest, ::testing::ValuesIn(kDecisions));

// The index must decide exactly as trying every entry does, for hostile
// callers too. The second table adds the shapes the sample lacks: a domain
// granted both bare and by wildcard, any port on a wildcard, an IPv6 host,
// a wildcard label glob.
TEST(GrantTableTest, IndexDecidesAsTheEntryWalk) {
  auto odd = testing::build_table({
      {{"main"},
       {"carrier_*"},
       {"https://*.example.com:*", "https://example.com", "http://[::1]:8080"},
       {"odd_a"}},
      {{"side"},
       {"cockpit"},
       {"https://*.a.example.com", "https://*.example.com", "http://localhost"},
       {"odd_a", "odd_b"}},
      {{}, {"carrier_fg:docroad"}, {"https://*.b.c.d.e.f.example.com:8443"}, {"odd_b"}},
  });
  // The pairs cover a match by window alone, by webview alone, by both and by neither; the empty
  // labels check that a missing name is not taken as a wildcard by one side only.
  const std::pair<const char*, const char*> labels[] = {
      {"main", "cockpit"},
      {"main", "carrier_moo"},
      {"side", "carrier_fg:docroad"},
      {"main", "carrier_amer:tab"},
      {"standin-1", "standin-1"},
      {"side", "cockpit"},
      {"", ""},
      {"main", "carrier_fg:docroad"},
  };
  for (const auto& table : {testing::sample_table(), odd}) {
    auto urls = testing::hostile_urls(*table);
    // These aim at the shapes of the second table: an unusual port under the any-port wildcard, a
    // host with a trailing dot, "[0::1]" as another spelling of "::1", and a host many labels
    // deep. They run against the sample table too, where both ways must still agree.
    for (const char* extra :
         {"https://x.example.com:1/", "https://example.com./", "http://[::1]:8080/",
          "http://[0::1]:8080/", "https://q.b.c.d.e.f.example.com:8443/", "https://a.example.com/"})
      urls.push_back(extra);
    // An unknown and an empty command have no entries, so the index has to cope with a missing key
    // just as the walk does.
    std::vector<std::string> commands = {"no_such_command", ""};
    for (const auto& [command, _] : table->all()) commands.push_back(command);
    size_t remote_admitted = 0;
    for (const auto& url : urls) {
      const auto origin = CallerOrigin::from_url(url, kLocalScheme);
      for (const auto& command : commands)
        for (const auto& [window, webview] : labels) {
          // The walk is the reference: it uses no index, so a disagreement points at the lookup,
          // not at the grants.
          const bool walked = testing::walk_admit(*table, command, window, webview, origin);
          // Stops at the first difference, because one fault would otherwise be reported for a
          // large part of the product of addresses, commands and labels.
          ASSERT_EQ(table->admit(command, window, webview, origin), walked)
              << command << " from " << url << " in " << window << "/" << webview;
          // Local callers are left out of the count, as they can be admitted without a pattern
          // lookup and would hide that no remote entry was reached.
          if (walked && !origin.local) ++remote_admitted;
        }
    }
    // Counted anew for each table. Without it, two deciders that refused every remote caller would
    // agree and the test would pass.
    EXPECT_GT(remote_admitted, 0u);  // the callers reach the remote entries
  }
}

TEST(GrantTableTest, EntriesFollowTheGrantOrder) {
  auto table = testing::sample_table();
  // An unknown command gives a null pointer, not an empty list, so callers have to check before
  // they read.
  EXPECT_EQ(table->entries("no_such_command"), nullptr);
  const auto* list = table->entries("probe_report");
  ASSERT_NE(list, nullptr);
  // carrier-remote: local + 4 patterns; fgread2-docroad: local + 3 patterns.
  ASSERT_EQ(list->size(), 9u);
  EXPECT_TRUE((*list)[0].local);
  // The pattern is optional, since a local entry has none, so its presence is asserted before it
  // is read.
  ASSERT_TRUE((*list)[1].remote);
  EXPECT_EQ((*list)[1].remote->text, "https://*.carrier.example");
  // The first grant fills places 0 to 4, one local entry and four patterns, so the second starts
  // at 5 with its own local entry and ends at 8. The webview label on the next line shows that the
  // entry belongs to the second grant.
  EXPECT_TRUE((*list)[5].local);
  EXPECT_EQ((*list)[5].webviews, std::vector<std::string>{"carrier_fg:docroad"});
  // One key can hold many entries, nine for probe_report alone. Equal counts would mean that
  // entries had been merged or overwritten.
  EXPECT_GT(table->entry_count(), table->key_count());
}

TEST(GrantTableTest, RemoteEntryWithoutPatternAdmitsNothing) {
  GrantTable table;
  // The window matches in both calls below, so only the address side can refuse. The missing
  // pattern must not be read as "any address".
  table.add("c", CommandGrant{.windows = {"main"}});  // neither local nor a pattern
  // One remote and one local caller, because the entry lacks both ways in and either could be let
  // through by mistake.
  for (const char* url : {"https://a.example/", "zav://localhost/"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(table.admit("c", "main", "x", CallerOrigin::from_url(url, kLocalScheme)));
  }
}

TEST(GrantTableTest, RefusalNamesTheCommand) {
  // Only the command's name is required in the text, so the wording around it is free to change.
  EXPECT_NE(not_allowed_text("carrier_open").find("carrier_open"), std::string::npos);
}

}  // namespace
}  // namespace fw
