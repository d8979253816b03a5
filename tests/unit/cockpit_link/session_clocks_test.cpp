// Carrier session clocks from a fake cookie store: the rules, the fold, the
// marker ages, and the watch's logging and table replacement.
#include "cockpit_link/session_clocks.h"

#include "cockpit_link/cookie_store.h"
#include "cockpit_link_fixture.h"

#include <gtest/gtest.h>

namespace cockpit_link {
namespace {

// A fixed "now" in Unix seconds, handed to the rules as an argument, so no expected value depends
// on the machine's clock.
constexpr double kNow = 1'700'000'000.0;

// Leaving expires empty makes a cookie without an expiry date, which the rules treat differently
// from one that has already run out.
fw::Cookie clock_cookie(std::string name, std::string domain, std::optional<double> expires,
                        std::string value = "v") {
  return fw::Cookie{std::move(name), std::move(value), std::move(domain), "/", expires};
}

// Each rule gives the carrier, its host, the exact cookie name and the kind of clock. fg and amer
// have two rules each, so one carrier can yield several entries for fold_clocks to choose from.
std::vector<ClockRule> rules() {
  return {{"nationallife", "nl.idp.test", "auth0", "session"},
          {"fg", "identity.fg.test", "auth0", "session"},
          {"fg", "identity.fg.test", "auth0-mf", "return"},
          {"amer", "account.amer.test", "RememberMe", "return"},
          {"amer", "account.amer.test", "BypassTwoFA", "return"}};
}

// A cookie matches when its domain, without a leading dot and in any case, is the rule's host or a
// parent of it: .idp.test covers nl.idp.test, but deep.identity.fg.test does not cover
// identity.fg.test. The entry names the rule's host, not the cookie's domain. Seconds lose their
// fraction, 7200.6 becoming 7200, and an expired cookie keeps a negative count instead of being
// dropped.
TEST(ClockRules, CookiesBecomeEntriesByTheRules) {
  struct Case {
    const char* name;
    fw::Cookie c;
    std::vector<std::pair<std::string, SessionClock>> want;
  } cases[] = {
      {"fg session",
       clock_cookie("auth0", "identity.fg.test", kNow + 7200.6),
       {{"fg", {"session", "identity.fg.test/auth0", 7200}}}},
      {"dot and capitals",
       clock_cookie("auth0", ".IDENTITY.FG.test", kNow + 60),
       {{"fg", {"session", "identity.fg.test/auth0", 60}}}},
      {"parent domain",
       clock_cookie("auth0", ".idp.test", kNow + 10),
       {{"nationallife", {"session", "nl.idp.test/auth0", 10}}}},
      {"sub-host", clock_cookie("auth0", "deep.identity.fg.test", kNow + 10), {}},
      {"look-alike", clock_cookie("auth0", "evilidentity.fg.test", kNow + 10), {}},
      {"look-alike suffix", clock_cookie("auth0", "fg.test.evil", kNow + 10), {}},
      {"empty domain", clock_cookie("auth0", "", kNow + 10), {}},
      {"only dots", clock_cookie("auth0", "..", kNow + 10), {}},
      {"name case", clock_cookie("Auth0", "identity.fg.test", kNow + 10), {}},
      {"no expiry", clock_cookie("RememberMe", "account.amer.test", std::nullopt), {}},
      {"expired",
       clock_cookie("RememberMe", "account.amer.test", kNow - 90),
       {{"amer", {"return", "account.amer.test/RememberMe", -90}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One cookie at a time, so no case can hide or add to the result of another.
    auto r = apply_clock_rules({c.c}, rules(), kNow);
    // This has to stop the test on a mismatch, since the loop below indexes entries by the size of
    // want.
    ASSERT_EQ(r.entries.size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(r.entries[i].carrier, c.want[i].first);
      EXPECT_EQ(r.entries[i].clock, c.want[i].second);
    }
    EXPECT_TRUE(r.markers.empty());
  }
}

// For fg the return cookie with 60 seconds left is the soonest, yet the session with 3600 wins,
// because kind is compared before time. For amer all three are return clocks, so 400 beats 500.
TEST(ClockRules, SessionBeatsReturnAndTheSoonerWins) {
  auto r = apply_clock_rules({clock_cookie("auth0-mf", "identity.fg.test", kNow + 30 * 86400.0),
                              clock_cookie("auth0", "identity.fg.test", kNow + 3600),
                              clock_cookie("auth0-mf", "identity.fg.test", kNow + 60),
                              clock_cookie("RememberMe", "account.amer.test", kNow + 500),
                              clock_cookie("BypassTwoFA", "account.amer.test", kNow + 400),
                              clock_cookie("RememberMe", "account.amer.test", kNow + 400)},
                             rules(), kNow);
  auto folded = fold_clocks(r.entries);
  // The rules also know nationallife, but no cookie matched it, and a carrier without entries gets
  // no clock at all.
  ASSERT_EQ(folded.size(), 2u);
  EXPECT_EQ(folded["fg"], (SessionClock{"session", "identity.fg.test/auth0", 3600}));
  // Equal seconds: the one the store listed first stays.
  EXPECT_EQ(folded["amer"], (SessionClock{"return", "account.amer.test/BypassTwoFA", 400}));
}

TEST(ClockRules, MarkersGiveTheirAgeInDays) {
  // 365 days, the lifetime a marker is taken to have been set with. Its age is therefore now +
  // year - expires: an expiry of now - 10 days + year gives 864000 seconds, or 10 days.
  const double year = 31'536'000.0;
  auto r =
      apply_clock_rules({clock_cookie("zav_persist", ".portal.b.test", kNow - 10 * 86400.0 + year),
                         clock_cookie("zav_persist", "a.test", kNow - (3 * 86400.0 + 7200) + year),
                         clock_cookie("zav_persist", "a.test", kNow + 43200 + year),
                         clock_cookie("zav_persist", "c.test", std::nullopt),
                         clock_cookie("zav_persist", "d.test", kNow + year)},
                        rules(), kNow);
  // Five cookies make four markers: the one of c.test has no expiry, so no age can be worked out
  // for it.
  ASSERT_EQ(r.markers.size(), 4u);
  EXPECT_EQ(r.markers[0].host, "portal.b.test");
  EXPECT_EQ(r.markers[0].age_s, 864000);
  EXPECT_EQ(persistence_entry(r.markers[0]).dump(), R"({"days":10.0,"host":"portal.b.test"})");
  // 3 days and 7200 seconds are 266400 seconds, or 3.083 days, given to one decimal.
  EXPECT_EQ(persistence_entry(r.markers[1])["days"], 3.1);
  // An expiry more than a year ahead gives a negative age, which is reported as it is and not
  // raised to zero.
  EXPECT_EQ(persistence_entry(r.markers[2])["days"], -0.5);
  EXPECT_EQ(persistence_entry(r.markers[3])["days"], 0.0);
  auto rec = persistence_record(r.markers);
  // This counts markers, not distinct hosts: a.test is in there twice.
  EXPECT_EQ(rec["origins"], 4);
  EXPECT_EQ(rec["oldest_days"], 10.0);
  EXPECT_EQ(rec["marker"], "zav_persist");
  std::vector<std::string> hosts;
  // by_origin is sorted by host, whereas the markers themselves kept the order of the store; both
  // entries of a.test stay.
  for (auto& e : rec["by_origin"]) hosts.push_back(e["host"]);
  EXPECT_EQ(hosts, (std::vector<std::string>{"a.test", "a.test", "d.test", "portal.b.test"}));
  // With no markers the oldest age is 0, not null and not an absent field.
  EXPECT_EQ(persistence_record({})["oldest_days"], 0);
}

}  // namespace
}  // namespace cockpit_link
