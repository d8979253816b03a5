// Judging the seat: the reasons to wait, vendor pages in the dock, the
// quiet loop's switches and intervals, the seat probe's text and the report
// command's caller check.
#include "road_fixture.h"

#include "dock/services.h"

namespace updates_test {
namespace {

using updates::quietupdate1::Report;

// A report that is missing, stale or unreadable gives one reason of its own and hides what it says
// about call, run and idle time, as the stale and unreadable cases show with every flag raised.
// The two outside flags still count without a report, and they come after the report's reasons.
TEST(WaitReasons, FollowTheirOrderAndEdges) {
  const std::uint64_t now = 10'000'000;
  // The stamp is `now` less `age`, so an age of 150'001 gives 9'849'999. The subtraction is
  // unsigned, so `age` must not exceed `now`.
  auto fresh = [&](bool ok, bool call, bool run, std::uint64_t idle, std::uint64_t age = 0) {
    return std::optional<Report>(Report{now - age, ok, call, run, idle});
  };
  struct Case {
    const char* name;
    std::optional<Report> report;
    std::pair<bool, bool> flags;
    std::vector<std::string> want;
  };
  // The edges sit one millisecond apart: an age of 150'000 is fresh and 150'001 stale, an idle
  // time of 119'999 counts as typing and 120'000 as quiet. The stamp from the future matters
  // because a plain unsigned `now - at` would wrap to a huge age and read as stale.
  const Case cases[] = {
      {"quiet", fresh(true, false, false, 120'000), {false, false}, {}},
      {"no report, both flags",
       std::nullopt,
       {true, true},
       {"no-report", "dock-application", "code-asked"}},
      {"150 s old is fresh", fresh(true, false, false, 500'000, 150'000), {false, false}, {}},
      {"150.001 s old is stale",
       fresh(true, true, true, 0, 150'001),
       {false, false},
       {"report-stale"}},
      {"from the future is fresh",
       std::optional<Report>(Report{now + 5000, true, false, false, 130'000}),
       {false, false},
       {}},
      {"unreadable alone", fresh(false, true, true, 0), {false, false}, {"cockpit-unreadable"}},
      {"everything",
       fresh(true, true, true, 0),
       {true, true},
       {"call", "run", "typing", "dock-application", "code-asked"}},
      {"119.999 s idle types", fresh(true, false, false, 119'999), {false, false}, {"typing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(updates::quietupdate1::wait_reasons(c.report, c.flags, now), c.want);
  }
}

// A vendor host matches whole or below a dot, in either letter case and with a port. A mere prefix
// such as "x" or a suffix such as ".evil" makes it another host. The text "esign" counts in path
// and query alike, even inside "resign", but only in something with a scheme.
TEST(DockUrlBusy, VendorHostsAndEsignAnywhere) {
  const std::string eapp = dock::dock_host(dock::HostRole::EappDomain);
  const std::string firelight = dock::dock_host(dock::HostRole::FirelightDomain);
  // With an empty domain the addresses below would have no vendor host in them, and the cases
  // would prove nothing.
  ASSERT_FALSE(eapp.empty());
  struct Case {
    std::string address;
    bool busy;
  };
  const Case cases[] = {
      {"https://" + eapp + "/app", true},        {"HTTPS://APP." + firelight + ":8443/x", true},
      {"https://a.b." + eapp + "/", true},       {"https://x" + eapp + "/", false},
      {"https://" + eapp + ".evil/", false},     {"https://na3.docusign.net/Signing", true},
      {"https://portal.test/ESIGN/start", true}, {"https://portal.test/?step=resign", true},
      {"esign without a scheme", false},         {"https://portal.test/home", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(updates::quietupdate1::dock_url_busy(c.address), c.busy);
  }
}

TEST(QuietSwitches, OffAndThePinnedInterval) {
  struct Off {
    std::optional<std::string> value;
    bool off;
  };
  // The value is compared as text once the blanks around it are gone, so "01" does not switch off
  // although it equals 1 as a number.
  for (const auto& c : {Off{"1", true}, Off{" 1\t", true}, Off{"01", false}, Off{"true", false},
                        Off{std::nullopt, false}}) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    fw::ScopedEnv env(std::map<std::string, std::string>{});
    // Unset is a case of its own, so nothing is written for it.
    if (c.value) env.set("ZAV_QUIETUPDATE1_OFF", *c.value);
    EXPECT_EQ(updates::quietupdate1::off(), c.off);
  }
  struct Pin {
    const char* value;
    std::optional<std::uint64_t> want;
  };
  // One plus sign and blanks at the ends are allowed, and the rest must be digits. 0 is a real
  // pin, apart from no pin at all, and small values come back as they are. 18446744073709551616 is
  // 2^64, one past the largest 64-bit value: it must be refused, not wrapped to 0.
  const Pin pins[] = {{"45", 45},
                      {" 45 ", 45},
                      {"+45", 45},
                      {"0", 0},
                      {"5", 5},
                      {"-5", std::nullopt},
                      {"4 5", std::nullopt},
                      {"45s", std::nullopt},
                      {"", std::nullopt},
                      {"+", std::nullopt},
                      {"18446744073709551616", std::nullopt},
                      {"++4", std::nullopt}};
  for (const auto& p : pins) {
    SCOPED_TRACE(p.value);
    fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_QUIETUPDATE1_EVERY_S", p.value}});
    EXPECT_EQ(updates::quietupdate1::pinned_interval_s(), p.want);
  }
}

// SplitMix64's first output from state 0 is 0xe220a8397b1dcdaf (the
// generator's published reference); the others come from the same formula
// worked out apart from this code.
TEST(QuietIntervals, JitterIsTheFirstSplitMix64OutputOfSeedPlusK) {
  struct Known {
    std::uint64_t seed, k, ms;
  };
  // The remainder runs from 0 to 1'800'000 and is added to 1'800'000. The second and third rows
  // agree because both sums are 1.
  const Known known[] = {
      {0, 0, 0xe220a8397b1dcdafull % 1'800'001 + 1'800'000},  // 3,427,355
      {0, 1, 3'526'370},
      {1, 0, 3'526'370},
      {0xdeadbeefull, 3, 2'315'244},
  };
  for (const auto& c : known) {
    SCOPED_TRACE(std::to_string(c.seed) + " + " + std::to_string(c.k));
    EXPECT_EQ(updates::quietupdate1::jitter_ms(c.seed, c.k), c.ms);
  }
}

TEST(QuietIntervals, JitterStaysInItsWindowAndIsSeededPerCheck) {
  // The last seed makes the sum wrap: with k = 1 it is 0, which unsigned arithmetic defines, so
  // that interval equals the one of seed 0 and k = 0.
  for (std::uint64_t seed : {0ull, 1ull, 0xdeadbeefull, ~0ull}) {
    for (std::uint64_t k = 0; k < 50; ++k) {
      const auto ms = updates::quietupdate1::jitter_ms(seed, k);
      EXPECT_GE(ms, 1'800'000u);
      EXPECT_LE(ms, 3'600'000u);
    }
    // Interval k uses seed + k, not the k-th output of one stream.
    EXPECT_EQ(updates::quietupdate1::jitter_ms(seed, 1),
              updates::quietupdate1::jitter_ms(seed + 1, 0));
  }
}

TEST(SeatProbeScript, CarriesTheOriginAsOneStringLiteral) {
  const std::string script = updates::quietupdate1::probe_script("https://cockpit.test");
  EXPECT_NE(script.find("location.origin !== \"https://cockpit.test\""), std::string::npos);
  EXPECT_NE(script.find("quiet_update_report"), std::string::npos);
  EXPECT_NE(script.find("__zavQuietProbe"), std::string::npos);
  // A hostile origin cannot end the literal.
  const std::string hostile = updates::quietupdate1::probe_script("x\";alert(1)//\\\n");
  // The quote and the backslash each gain a backslash, and the newline becomes the two characters
  // \n, so the whole origin stays inside one literal.
  EXPECT_NE(hostile.find("\"x\\\";alert(1)//\\\\\\n\""), std::string::npos);
  EXPECT_EQ(hostile.find("__ZAV_COCKPIT_ORIGIN__"), std::string::npos);
  // Nor end a script element or a line of the script.
  const std::string ending = updates::quietupdate1::probe_script("x</script>\u2028y");
  EXPECT_NE(ending.find(R"("x\u003c/script\u003e\u2028y")"), std::string::npos);
  EXPECT_NE(updates::quietupdate1::probe_script("").find("!== \"\""), std::string::npos);
}

TEST_F(RoadTest, OnlyTheCockpitReportsItsSeat) {
  // Both callers share "main" and differ in the second field, so that field decides here. A
  // refusal is still a successful call, with `ok` false in its answer, and it leaves no report
  // behind.
  fw::Caller carrier{"main", "carrier_fg", {}};
  auto refused = updates::command::quiet_update_report(*app_, carrier, true, false, false, 500'000);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->dump(),
            R"({"detail":"only the cockpit reports its seat","ok":false,"reason":"refused"})");
  EXPECT_FALSE(updates::state(*app_).QUIET_REPORT.lock()->has_value());

  fw::Caller cockpit{"main", "cockpit", {}};
  const std::uint64_t before = base::now_ms();
  // Call and run get different values, so swapping them on the way into the report would show
  // below.
  auto taken = updates::command::quiet_update_report(*app_, cockpit, true, true, false, 42);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, (fw::Json{{"ok", true}}));
  auto report = updates::state(*app_).QUIET_REPORT.copy();
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->call_live);
  EXPECT_FALSE(report->runs_live);
  EXPECT_EQ(report->input_idle_ms, 42u);
  EXPECT_GE(report->at_ms, before) << "stamped by the shell, not the page";
}

}  // namespace
}  // namespace updates_test
