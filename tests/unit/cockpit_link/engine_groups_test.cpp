// The frame scripts of a dock webview, the dock's three and the cockpit link's
// fill-engine loaders: which guards let which page through.
// The patterns are JavaScript regular expressions; std::regex's ECMAScript
// grammar reads them the same way for the forms the dock writes.

#include "cockpit_link/engine_groups.h"

#include "cockpit_link/services.h"
#include "dock/frame_scripts.h"
#include "dock/services.h"
#include "framework/ascii.h"
#include "framework/env.h"
#include "framework/json.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace cockpit_link {
namespace {

using dock::dock_host;
using dock::domain_form;
using dock::exact_form;
using dock::HostRole;
using dock::local_host_addition;
using fw::Json;

// Searches anywhere in the text, as JavaScript's test() does, so only a pattern's own ^ and $ tie
// it to the start or end. The callers below match hosts with letter case counting and paths
// without.
bool js_test(const std::string& pattern, const std::string& text, bool ignore_case) {
  auto flags = std::regex::ECMAScript;
  if (ignore_case) flags |= std::regex::icase;
  return std::regex_search(text, std::regex(pattern, flags));
}

// One frame script's guards: host and path patterns, top frame only.
struct Guard {
  std::string host;
  // No value means the script has no path guard and runs on every path its host pattern lets
  // through.
  std::optional<std::string> path;
  bool top_only = false;
  // Filled from the engine groups only; a guard read back from a wrapped script keeps the default
  // here and in top_only.
  bool local_hosts = false;
  std::string text;  // the wrapped text, for the three wrapped scripts
};

// Reads the JSON string literal whose opening quote stands at `from`. A backslash skips two
// characters, so an escaped quote does not end the literal: in "a\"b" the scan goes from index 2
// to 4 and stops at the closing quote at 5. Text that is no JSON string gives an empty result.
std::string literal_at(const std::string& text, size_t from) {
  size_t end = from + 1;
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  // The length end - from + 1 takes in both quotes, which the JSON parser needs.
  auto j = fw::parse_json(std::string_view(text).substr(from, end - from + 1));
  return j && j->is_string() ? j->get<std::string>() : "";
}

// The guards of a wrapped script, read back from its text.
Guard wrapped_guard(const std::string& text) {
  Guard g;
  g.text = text;
  // The host pattern is the first RegExp of the wrapper; the 11 added below is the length of "new
  // RegExp(", which leads to the opening quote.
  size_t at = text.find("new RegExp(");
  g.host = literal_at(text, at + 11);
  // A second RegExp is the path guard only when it stands before "var __zavRun". One further down
  // belongs to the script's own body and must not be taken for a guard.
  size_t path_at = text.find("new RegExp(", at + 1);
  if (path_at != std::string::npos && path_at < text.find("var __zavRun"))
    g.path = literal_at(text, path_at + 11);
  return g;
}

// The dock's three wrapped scripts and the engine groups, side by side.
struct Built {
  // The order is fixed and the tests count on it: indexes 0 to 2 are the wrapped scripts, and
  // group n sits at index n + 2.
  std::vector<Guard> guards;  // 25: bridge, neutralizer, window fix, groups 1..22
  std::vector<EngineGroup> groups;
};

// Checks the counts with EXPECT, since gtest's ASSERT cannot be used in a function that returns a
// value. A wrong count is therefore reported while the build goes on, and tests that index into
// the result assert the size again.
Built build(bool fill_test) {
  Built b;
  auto texts = dock::dock_frame_scripts(fill_test, "/*the extension bridge*/");
  EXPECT_EQ(texts.size(), 3u);
  for (const auto& text : texts) b.guards.push_back(wrapped_guard(text));
  // Both halves are built with the same fill_test, so the guards always describe one mode.
  b.groups = engine_groups(fill_test);
  EXPECT_EQ(b.groups.size(), 22u);
  for (const auto& g : b.groups)
    b.guards.push_back({g.host_pattern, g.path_pattern, g.top_frame_only, g.local_hosts, ""});
  return b;
}

// Positions that run in a frame, 1-based over the 25 scripts, with "B", "N",
// "F" for the three wrapped ones and group numbers for the rest.
std::set<std::string> passing(const Built& b, const std::string& host, const std::string& path,
                              bool top) {
  // A script is in the result only when host, path and frame all agree. The names form a set, so a
  // test compares the whole answer: a script that runs where it should not fails just as a missing
  // one does.
  std::set<std::string> out;
  const char* wrapped[] = {"B", "N", "F"};
  for (size_t i = 0; i < b.guards.size(); ++i) {
    const Guard& g = b.guards[i];
    if (!js_test(g.host, host, false)) continue;
    // Paths ignore letter case, so "/APP/MRAS/part2" passes a guard that "/app/mras/part2" passes.
    if (g.path && !js_test(*g.path, path, true)) continue;
    if (g.top_only && !top) continue;
    // Index 3 becomes "1" and index 24 becomes "22", the numbers the groups go by in the expected
    // sets.
    out.insert(i < 3 ? wrapped[i] : std::to_string(i - 2));
  }
  return out;
}

const std::string kNl = dock_host(HostRole::NationalLifeDomain);

std::string upper(std::string_view s) { return fw::ascii::upper(s); }
const std::string kEapp = dock_host(HostRole::EappDomain);

TEST(FrameScripts, EachPageRunsWhatItsGuardsLetThrough) {
  struct Case {
    const char* what;
    std::string host;
    std::string path;
    bool top;
    // The complete set of labels as passing() gives them, not just the ones of interest.
    std::set<std::string> want;
  };
  // Neighbouring cases change one thing at a time. On the National Life host the bridge and groups
  // 1 and 7 run in each case; the top frame adds group 6, and the paths under /app/mras/,
  // /app/ais/ and /NWI/ add group 3, group 4 and the window fix. The look-alike hosts near the end
  // try both sides of a name: a prefix without a dot, and another domain behind it.
  const Case cases[] = {
      {"iPipeline page", "app." + kEapp, "/eapp/start", true, {"B", "N", "1", "2", "7", "10"}},
      {"iPipeline illustration, top",
       "app." + kEapp,
       "/CossEnterpriseSuite/x",
       true,
       {"B", "N", "1", "2", "7", "10", "11"}},
      {"iPipeline illustration, child frame",
       "app." + kEapp,
       "/cossenterprisesuite/x",
       false,
       {"B", "N", "1", "2", "7", "10"}},
      {"Mutual of Omaha's iPipeline host under /ais/",
       dock_host(HostRole::EappMooHost),
       "/ais/case",
       false,
       {"B", "N", "1", "2", "5", "7", "10"}},
      {"National Life child frame", "www." + kNl, "/agent/home", false, {"B", "1", "7"}},
      {"National Life top frame", "www." + kNl, "/agent/home", true, {"B", "1", "6", "7"}},
      {"National Life child frame under /app/mras/",
       "www." + kNl,
       "/APP/MRAS/part2",
       false,
       {"B", "1", "3", "7"}},
      {"National Life child frame under /app/ais/",
       "www." + kNl,
       "/app/ais/x",
       false,
       {"B", "1", "4", "7"}},
      {"National Life child frame under /NWI/",
       "www." + kNl,
       "/nwi/illustrate",
       false,
       {"B", "F", "1", "7"}},
      {"National Life group domain",
       "x." + dock_host(HostRole::NationalLifeGroupDomain),
       "/",
       true,
       {"B", "1", "7"}},
      {"National Life sign-in host",
       dock_host(HostRole::NationalLifeSigninHost),
       "/login",
       true,
       {"B", "19"}},
      {"another identity-provider host",
       "other." + dock_host(HostRole::IdentityProviderDomain),
       "/login",
       true,
       {}},
      {"Mutual of Omaha portal",
       dock_host(HostRole::MooPortalHost),
       "/enterprise/myportal",
       true,
       {"B", "2", "17"}},
      {"F&G portal", dock_host(HostRole::FgSalesPortalHost), "/Home/Home", true, {"B", "8", "16"}},
      {"Americo portal", dock_host(HostRole::AmerPortalHost), "/", true, {"B", "9", "18"}},
      {"Americo illustrations",
       dock_host(HostRole::AmerPortalHost),
       "/Illustrations/new",
       true,
       {"B", "9", "13", "18"}},
      {"Americo tools root", dock_host(HostRole::AmerToolsHost), "/", true, {"B", "9", "14", "15"}},
      {"Americo demo tools e-app",
       dock_host(HostRole::AmerToolsDemoHost),
       "/eapp/1",
       true,
       {"B", "9", "15"}},
      {"Americo tools other path", dock_host(HostRole::AmerToolsHost), "/other", true, {"B", "9"}},
      {"FireLight", "app." + dock_host(HostRole::FirelightDomain), "/", false, {"B", "20", "21"}},
      {"WinFlex top", dock_host(HostRole::WinflexHost), "/", true, {"B", "12"}},
      {"DirirOvura top", dock_host(HostRole::IbPortalHost), "/App", true, {"B", "22"}},
      {"DirirOvura domain itself", dock_host(HostRole::IbDomain), "/App", true, {"B", "22"}},
      {"DirirOvura child frame", dock_host(HostRole::IbPortalHost), "/App", false, {"B"}},
      {"look-alike iPipeline host", "evil" + kEapp, "/", true, {}},
      {"iPipeline name in front of another domain", "app." + kEapp + ".evil.test", "/", true, {}},
      {"host letter case counts", upper("app." + kEapp), "/", true, {}},
      {"local page without a fill test", "127.0.0.1", "/fill", true, {}},
      {"unrelated", "example.org", "/", true, {}},
  };
  fw::ScopedEnv env({});
  // One build serves all cases, as a case only asks which guards pass and changes nothing.
  const Built b = build(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + c.host + c.path);
    EXPECT_EQ(passing(b, c.host, c.path, c.top), c.want);
  }
}

TEST(FrameScripts, AFillTestAddsTheLocalHostsToTheirPatternsOnly) {
  fw::ScopedEnv env({});
  const Built off = build(false);
  const Built on = build(true);
  // The loop below indexes up to 24 in both lists, so a short list has to end the test here.
  ASSERT_EQ(off.guards.size(), 25u);
  ASSERT_EQ(on.guards.size(), 25u);
  // Bridge, groups 1, 2, 3 and 7 take the local hosts; nothing else changes.
  const std::set<size_t> local = {0, 3, 4, 5, 9};
  // The indexes in `local` are guard positions: 0 is the bridge, and 3, 4, 5 and 9 are groups 1,
  // 2, 3 and 7.
  for (size_t i = 0; i < 25; ++i) {
    SCOPED_TRACE(i);
    if (i == 0) {
      // The bridge's local hosts sit before the DirirOvura alternative.
      const std::string ib = "|" + domain_form({dock_host(HostRole::IbDomain)});
      // Must hold before the next check cuts the tail off by its length; with another ending the
      // cut would fall in the wrong place.
      ASSERT_TRUE(off.guards[0].host.ends_with(ib));
      EXPECT_EQ(on.guards[0].host,
                off.guards[0].host.substr(0, off.guards[0].host.size() - ib.size()) +
                    std::string(local_host_addition()) + ib);
    } else if (local.count(i)) {
      // Here the addition simply goes at the end of the pattern, unlike the bridge, where it goes
      // in before the last alternative.
      EXPECT_EQ(on.guards[i].host, off.guards[i].host + std::string(local_host_addition()));
    } else {
      EXPECT_EQ(on.guards[i].host, off.guards[i].host);
    }
    EXPECT_EQ(on.guards[i].path, off.guards[i].path);
    EXPECT_EQ(on.guards[i].top_only, off.guards[i].top_only);
    // Two separate things are checked: five patterns accept the local hosts, but the local_hosts
    // flag is set for group 1 alone.
    EXPECT_EQ(on.guards[i].local_hosts, i == 3) << "only group 1 asks for the local-hosts line";
    EXPECT_EQ(off.guards[i].local_hosts, false);
  }
  // Group 3 accepts this host as well, but its path guard turns "/fill" away; the next check uses
  // a path it takes.
  EXPECT_EQ(passing(on, "127.0.0.1", "/fill", true), (std::set<std::string>{"B", "1", "2", "7"}));
  EXPECT_EQ(passing(on, "localhost", "/app/mras/x", false),
            (std::set<std::string>{"B", "1", "2", "3", "7"}));
  EXPECT_EQ(passing(on, "localhost", "/NWI/x", true), (std::set<std::string>{"B", "1", "2", "7"}))
      << "the window fix never runs on the local hosts";
  EXPECT_EQ(passing(on, "127.0.0.10", "/", true), (std::set<std::string>{}))
      << "exactly the local hosts";
}

// A value the loader's text holds as "var NAME = <JSON>;", read back.
Json loader_value(const std::string& text, const std::string& name) {
  // The exact head with "var " and " = " keeps the search from stopping at another use of the
  // name.
  const std::string head = "var " + name + " = ";
  const size_t at = text.find(head);
  // A value that cannot be read comes back as a telling string, so the comparison in the test
  // fails and prints the reason.
  if (at == std::string::npos) return Json("(missing)");
  const size_t from = at + head.size();
  // The value ends at the first semicolon followed by a line feed. A JSON string writes a line
  // feed as an escape, so the text of a value cannot end the search early.
  const size_t end = text.find(";\n", from);
  auto j = fw::parse_json(std::string_view(text).substr(from, end - from));
  return j ? *j : Json("(not JSON)");
}

TEST(FrameScripts, EveryLoaderRunsInAllFramesAndNamesTheCarrier) {
  fw::ScopedEnv env({});
  EXPECT_EQ(engine_carrier_name("acme"), "CARRIER MISSING");
  EXPECT_EQ(engine_carrier_name("ib"), "DirirOvura");
  // Ids count letter case: "FG" in capitals gets the same fallback as an unknown id.
  EXPECT_EQ(engine_carrier_name("FG"), "CARRIER MISSING");
  // Who may answer a child frame's relay ask: the carriers' and vendors'
  // domains over https, the local hosts in the fill test alone.
  const Json domains = {"nationallife-agents.test", "nationallife-group.test",
                        "ipipeline-eapp.test",      "mutualofomaha-producer.test",
                        "fglife-sales.test",        "americo-agent.test",
                        "firelight-eapp.test",      "winflex-web.test"};
  struct Case {
    std::string_view id;
    bool fill_test;
    const char* carrier;
  };
  const Case cases[] = {{"moo", false, "Mutual of Omaha"},
                        {"moo", true, "Mutual of Omaha"},
                        {"acme", false, "CARRIER MISSING"},
                        {"acme", true, "CARRIER MISSING"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.fill_test ? " fill test" : ""));
    // The relay rule reads the mode where the shell keeps it.
    fw::ScopedEnv mode(c.fill_test ? std::map<std::string, std::string>{{"ZAV_FILL_TEST_URL",
                                                                         "http://127.0.0.1:3000/"}}
                                   : std::map<std::string, std::string>{});
    // The groups are the expectation and the scripts the result, compared by position, so both
    // come from the same mode.
    const auto groups = engine_groups(c.fill_test);
    const auto scripts = engine_scripts(c.id, c.fill_test);
    ASSERT_EQ(scripts.size(), 22u);
    ASSERT_EQ(groups.size(), 22u);
    for (size_t i = 0; i < scripts.size(); ++i) {
      SCOPED_TRACE(i + 1);
      const std::string& text = scripts[i].source;
      const EngineGroup& g = groups[i];
      EXPECT_TRUE(scripts[i].all_frames) << "a loader's own guard keeps it to the top frame";
      EXPECT_EQ(loader_value(text, "HOST_PATTERN"), g.host_pattern);
      // A group without a path guard has to be written as null, which is different from an empty
      // pattern.
      EXPECT_EQ(loader_value(text, "PATH_PATTERN"),
                g.path_pattern ? Json(std::string(*g.path_pattern)) : Json(nullptr));
      EXPECT_EQ(loader_value(text, "TOP_ONLY"), g.top_frame_only);
      // Built as an array in the group's own order, so the comparison also fails when the loader
      // lists the right files in another order.
      Json files = Json::array();
      for (auto f : g.files) files.push_back(std::string(f));
      EXPECT_EQ(loader_value(text, "FILES"), files);
      EXPECT_EQ(loader_value(text, "CARRIER"), c.carrier);
      // The rule is compared whole: one domain more, fewer or in another place fails, and loopback
      // has to follow the mode of the case.
      EXPECT_EQ(loader_value(text, "RELAY"),
                (Json{{"domains", domains}, {"loopback", c.fill_test}}));
      const Json hook = loader_value(text, "LOCAL_HOOK");
      if (c.fill_test && i == 0)
        EXPECT_TRUE(hook.is_string() && !hook.get<std::string>().empty()) << hook;
      else
        EXPECT_EQ(hook, nullptr) << "only group 1 in the fill test takes the local-hosts line";
      // Only the kind of these two values is checked, not their content.
      EXPECT_TRUE(loader_value(text, "PROVEN").is_array());
      EXPECT_TRUE(loader_value(text, "WORDMARK").is_string());
      // Every value and the banner were filled in.
      EXPECT_EQ(text.find("__BANNER__"), std::string::npos);
      EXPECT_EQ(text.find("= __"), std::string::npos) << "a value was left unfilled";
    }
  }
  // The loaders fetch exactly the files the product server delivers.
  const Built b = build(false);
  // Needed before the fixed indexes below. Here index n - 1 is group n, without the wrapped
  // scripts in front.
  ASSERT_EQ(b.groups.size(), 22u);
  EXPECT_EQ(b.groups[0].files.size(), 10u);
  EXPECT_EQ(b.groups[0].files[2], "fieldmap.nationallife.js");
  // Groups 13 and 14 differ in their guards only and load the same files.
  EXPECT_EQ(b.groups[13].files, b.groups[12].files);
  EXPECT_EQ(b.groups[21].files,
            (std::vector<std::string_view>{"fieldmap.dirirovura.js", "content.dirirovura.js"}));
}

TEST(HostForms, MatchTheDomainAndNamesUnderItOnly) {
  struct Case {
    std::string pattern;
    std::string host;
    bool match;
  };
  // In this pattern the part before the name is either the start of the text or a dot. "x.a.test"
  // passes at its dot, "xa.test" does not, and "aXtest" fails because the dot inside the name is
  // escaped.
  const std::string one = domain_form({"a.test"});
  // The names have different endings on purpose: "c.test" and "a.example" mix the parts of two
  // names and must not match when the pattern joins the names into alternatives.
  const std::string two = domain_form({"a.test", "b.test", "c.example"});
  const Case cases[] = {
      {one, "a.test", true},
      {one, "x.a.test", true},
      {one, "xa.test", false},
      {one, "a.test.evil", false},
      {one, "aXtest", false},
      {two, "b.test", true},
      {two, "x.c.example", true},
      {two, "c.test", false},
      {two, "a.example", false},
      {exact_form({"h.a.test"}), "h.a.test", true},
      {exact_form({"h.a.test"}), "x.h.a.test", false},
      {exact_form({"h.a.test", "i.a.test"}), "i.a.test", true},
      {exact_form({"h.a.test", "i.a.test"}), "h", false},
      {domain_form({""}), "", false},
      {domain_form({""}), "x", false},
      {exact_form({""}), "", false},
      {domain_form({"local"}), "x.local", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " ~ " + c.host);
    EXPECT_EQ(js_test(c.pattern, c.host, false), c.match);
  }
  // The exact text is fixed too, not just what it matches. With two names the common ending is
  // written once, so a.test and b.test become (a|b)\.test.
  EXPECT_EQ(one, R"((^|\.)a\.test$)");
  EXPECT_EQ(domain_form({"a.test", "b.test"}), R"((^|\.)(a|b)\.test$)");
}

}  // namespace
}  // namespace cockpit_link
