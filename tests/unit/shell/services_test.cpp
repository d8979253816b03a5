// The neighbouring services that the shell core relies on and that are given
// in full already: dock labels and addresses, the zoom file, the remembered
// carrier, and the quiet-update restore file.

#include "cockpit_link/services.h"
#include "core_fixture.h"

#include <cmath>

namespace shell_core_test {
namespace {

// Calls the dock, zoom, quiet-update and cockpit-link helpers directly and compares their results
// with fixed values. Label and sign-in helpers follow environment switches at the time of the
// call, so setting one changes the next result. The file-backed tests write into the fixture's
// data folder, load, and in part also look at what is left on disk. restore_url takes the origin
// and the clock as arguments, which lets its limits be tested to the millisecond.
TEST(DockLabels, FollowTheTabRulesAndTheTestSwitches) {
  fw::ScopedEnv env({});
  EXPECT_EQ(dock::dock_label("fg"), "carrier_fg");
  EXPECT_EQ(dock::dock_tab_label("fg", "winflex"), "carrier_fg")
      << "winflex is Mutual of Omaha's only";
  EXPECT_EQ(dock::dock_tab_label("moo", "winflex"), "carrier_moo:winflex");
  EXPECT_EQ(dock::dock_tab_label("moo", "Doc"), "carrier_moo");
  EXPECT_EQ(dock::dock_tab_label("fg", "doc"), "carrier_fg:doc");
  EXPECT_EQ(dock::dock_key("moo", "winflex"), "moo:winflex");
  // The portal tab is keyed by the carrier alone, without a tab suffix.
  EXPECT_EQ(dock::dock_key("fg", "portal"), "fg");
  EXPECT_EQ(dock::dock_id_for_label("carrier_moo:winflex", "fg"), "moo");
  EXPECT_EQ(dock::dock_id_for_label("carrier_ib", "fg"), "ib");
  EXPECT_EQ(dock::dock_id_for_label("cockpit", "fg"), "");
  env.set("SIMULATE_UNREGISTERED_CARRIER_VIEW", "fg");
  EXPECT_EQ(dock::dock_label("fg"), "rogue_fg");
  EXPECT_EQ(dock::dock_label("moo"), "carrier_moo");
  // The value is compared untrimmed: with the trailing blank it no longer matches fg.
  env.set("SIMULATE_UNREGISTERED_CARRIER_VIEW", "fg ");
  EXPECT_EQ(dock::dock_label("fg"), "carrier_fg");
  env.set("SIMULATE_EXCLUSIVE_CARRIER", "1");
  EXPECT_EQ(dock::dock_label("fg"), "carrier_shared");
  EXPECT_EQ(dock::dock_tab_label("fg", "doc"), "carrier_shared:doc");
  // Under one shared label the text cannot tell the carriers apart, so the answer is the second
  // argument, whatever the label says.
  EXPECT_EQ(dock::dock_id_for_label("carrier_moo", "fg"), "fg");
  env.set("SIMULATE_EXCLUSIVE_CARRIER", "yes");
  EXPECT_EQ(dock::dock_label("fg"), "carrier_fg");
}

TEST(DockLabels, PrettyUrlIsShortAndQueryFree) {
  EXPECT_EQ(dock::pretty_url("https://portal.fg.test/App/?token=1#x"), "portal.fg.test/App");
  EXPECT_EQ(dock::pretty_url("about:blank"), "about:blank");
  EXPECT_EQ(dock::pretty_url("https://a.test///"), "a.test");
  EXPECT_EQ(dock::pretty_url("x://a://b"), "a");
  const std::string long_path = "https://a.test/" + std::string(100, 'p');
  // Without its scheme the address is 7 + 100 = 107 characters long, so it is cut to 72.
  EXPECT_EQ(dock::pretty_url(long_path).size(), 72u);
  std::string accents;
  // Each accented letter takes two bytes in UTF-8. Cutting at 72 bytes would keep only 36 of them;
  // cutting at 72 characters keeps 144 bytes.
  for (int i = 0; i < 80; ++i) accents += "\u00e9";
  EXPECT_EQ(dock::pretty_url("https://" + accents).size(), 72u * 2) << "72 characters, not bytes";
}

class ZoomFileTest : public CoreTest {};

TEST_F(ZoomFileTest, LoadsTrimmedAndLimitedSavesShortest) {
  struct Case {
    std::optional<std::string> text;
    double z;
  };
  // Factors are held between 0.8 and 1.5, so 0.1 and 9 land on the limits. The whole trimmed text
  // must be a number: "1.2x" gives the default 1.0, not 1.2.
  const Case cases[] = {{std::nullopt, 1.0}, {"1.2", 1.2}, {" 1.3 \n", 1.3}, {"0.1", 0.8},
                        {"9", 1.5},          {"nan", 1.0}, {"", 1.0},        {"1.2x", 1.0},
                        {"inf", 1.0}};  // a factor that is not finite is refused
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(no file)"));
    // Removed first, so that the case without text meets a missing file and not the previous
    // case's.
    fs::remove(data_dir() / "zoom-level");
    if (c.text) write_text(data_dir() / "zoom-level", *c.text);
    EXPECT_DOUBLE_EQ(dock::load_saved_zoom(), c.z);
  }
  dock::save_zoom(1.0);
  EXPECT_EQ(slurp(data_dir() / "zoom-level"), "1");
  dock::save_zoom(1.1);
  EXPECT_EQ(slurp(data_dir() / "zoom-level"), "1.1");
  test_support::forget_app_data_folder(*env_);
  // The last factor saved was 1.1, so 1.0 here is the default and not a value read back.
  EXPECT_DOUBLE_EQ(dock::load_saved_zoom(), 1.0) << "no application data folder";
}

TEST(RestoreFile, APageIsReopenedOnlyWhenRecentAndOfTheCockpitsOrigin) {
  const std::uint64_t now = 1'800'000'000'000;
  const std::string origin = "https://cockpit.test";
  struct Case {
    const char* what;
    std::string url;
    std::int64_t saved_ago;  // negative: saved ahead of the clock
    bool reopened;
  };
  // Both time limits are inclusive: ages from -60'000 to 900'000 ms pass. The origin is scheme,
  // host and port, with 443 implied by https.
  const Case cases[] = {
      {"exactly 15 minutes", "https://cockpit.test/a", 900'000, true},
      {"one ms older", "https://cockpit.test/a", 900'001, false},
      {"a minute ahead", "https://cockpit.test/a", -60'000, true},
      {"a minute and a ms ahead", "https://cockpit.test/a", -60'001, false},
      {"half a minute ahead", "https://cockpit.test/a", -30'000, true},
      {"path, query and fragment differ", "https://cockpit.test/x/y?q=1#z", 1'000, true},
      {"default port written out", "https://cockpit.test:443/a", 1'000, true},
      {"another port", "https://cockpit.test:8443/a", 1'000, false},
      {"another scheme", "http://cockpit.test/a", 1'000, false},
      {"empty address", "", 1'000, false},
      {"not an address", "cockpit.test/a", 1'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    updates::quietupdate1::Restore r;
    r.url = c.url;
    // Signed arithmetic lets a negative age land ahead of the clock: -60'000 gives
    // 1'800'000'060'000.
    r.at_ms = static_cast<std::uint64_t>(static_cast<std::int64_t>(now) - c.saved_ago);
    auto page = updates::quietupdate1::restore_url(r, origin, now);
    EXPECT_EQ(page.has_value(), c.reopened);
    if (page) {
      EXPECT_EQ(*page, c.url) << "exactly as saved";
    }
  }
}

class RestoreTakeTest : public CoreTest {};

TEST_F(RestoreTakeTest, AFileThatWasReadIsGoneOneThatIsNotTextStays) {
  const fs::path file = data_dir() / "quietupdate1-restore.json";
  // "u" is no usable address and 5 is long past, yet the record is taken: age and origin are
  // judged by restore_url, not here.
  write_text(file, R"({"url":"u","at_ms":5,"from":"a","to":"b"})");
  auto r = updates::quiet_take_place();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->from, "a");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(updates::quiet_take_place()) << "used at most once";

  write_text(file, "garbage");
  EXPECT_FALSE(updates::quiet_take_place());
  EXPECT_FALSE(fs::exists(file)) << "read, then found invalid: still gone";

  write_text(file, std::string("{\"url\":\"\xff\"}"));
  EXPECT_FALSE(updates::quiet_take_place());
  EXPECT_TRUE(fs::exists(file)) << "not UTF-8: not read, left in place";
}

class CockpitLinkSettingsTest : public CoreTest {};

TEST_F(CockpitLinkSettingsTest, SignInSettingsReadTheirSwitches) {
  env_->set("ZAV_ONBOARDING_URL", "  https://onboard.test/login///  ");
  EXPECT_EQ(cockpit_link::onboarding_login_url(), "https://onboard.test/login");
  // Trimming the blanks and then the slash leaves nothing, which counts as not set.
  env_->set("ZAV_ONBOARDING_URL", " / ");
  EXPECT_NE(cockpit_link::onboarding_login_url(), "") << "falls back to the built-in address";
  EXPECT_TRUE(cockpit_link::agent_login_enabled());
  env_->set("ZAV_AGENT_LOGIN", " 1 ");
  EXPECT_TRUE(cockpit_link::agent_login_enabled());
  env_->set("ZAV_AGENT_LOGIN", "true");
  // Unset means on, but once the variable is set, "true" does not count as on.
  EXPECT_FALSE(cockpit_link::agent_login_enabled());
  EXPECT_FALSE(cockpit_link::access_key());
  env_->set("ZAV_ACCESS_KEY", " key ");
  EXPECT_EQ(cockpit_link::access_key(), "key");
}

}  // namespace
}  // namespace shell_core_test
