// The shell's rules on protocol text under a Turkish locale, set in the
// process as GTK sets it from LANG at start: there the C library's toupper
// and tolower leave 'i' and 'I' alone (their partners are not ASCII) and
// GLib lowers 'I' to a dotless 'ı'. Names of variables, headers, schemes and
// hosts must still match as ASCII matches them.

#include "base/text.h"
#include "cockpit_link/http_client.h"
#include "cockpit_link/session_clocks.h"
#include "cockpit_link/system_browser.h"
#include "core_fixture.h"
#include "dock/labels.h"
#include "documents/shots.h"
#include "shell/cockpit_handlers.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <memory>

namespace shell_core_test {
namespace {

constexpr const char* kTurkish = "tr_TR.UTF-8";

class TurkishLocaleTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    saved_ = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, kTurkish))
      GTEST_SKIP() << "the locale " << kTurkish
                   << " is not installed on this machine (scripts/setup generates it)";
    // The locale bites here, or nothing below could fail.
    ASSERT_NE(std::toupper('i'), 'I');
    ASSERT_NE(std::tolower('I'), 'i');
  }
  void TearDown() override {
    std::setlocale(LC_ALL, saved_.c_str());
    CoreTest::TearDown();
  }

  std::string saved_;
};

TEST_F(TurkishLocaleTest, CarrierHomeVariablesAreFound) {
  for (const std::string id : {"nationallife", "ib", "moo", "fg", "amer"}) {
    SCOPED_TRACE(id);
    const std::string home = "http://127.0.0.1:3999/" + id + "/home";
    env_->set(test_support::carrier_home_var(id), home);
    EXPECT_EQ(dock::carrier_home_url(id), home);
  }
  EXPECT_EQ(test_support::carrier_home_var("nationallife"), "ZAV_CARRIER_HOME_NATIONALLIFE");
}

TEST_F(TurkishLocaleTest, SecretHeadersAreWithheldFromPlainHttpInAnyCase) {
  // A curl that only notes the config it was given: nothing leaves.
  const fs::path config = root_ / "config.txt";
  const fs::path fake = root_ / "fake-curl";
  write_text(fake, "#!/bin/sh\ncat > '" + config.string() + "'\nexit 0\n");
  fs::permissions(fake, fs::perms::owner_all);
  env_->set("ZAV_COCKPIT_URL", "http://cockpit.invalid/");
  bare_app();
  const cockpit_link::Headers headers = {{"AUTHORIZATION", "Bearer s3cret-a"},
                                         {"COOKIE", "s=s3cret-c"},
                                         {"X-ZAV-ACCESS", "s3cret-x"},
                                         {"X-Zav-Meta", "kept"}};
  (void)cockpit_link::http_call_once(*app_, "GET", "/api/whoami", std::nullopt, headers, 5,
                                     {.program = fake.string()});
  const std::string sent = slurp(config);
  ASSERT_NE(sent.find("kept"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("s3cret"), std::string::npos) << sent;
  EXPECT_EQ(data_of("host-secret-withheld").size(), 1u);
}

TEST_F(TurkishLocaleTest, SchemesMatchInAnyCase) {
  // The system browser's hand-off and the scheme the cockpit's new windows
  // are judged by.
  EXPECT_EQ(cockpit_link::handoff_refusal("MAILTO:agent@example.test"), std::nullopt);
  EXPECT_EQ(cockpit_link::handoff_refusal("HTTPS://PORTAL.IB.TEST/"), std::nullopt);

  const fs::path bin = root_ / "bin";
  const fs::path calls = root_ / "opener.log";
  fs::create_directories(bin);
  write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + calls.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // The opener is looked for on the process's own search path.
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  std::shared_ptr<void> restore(nullptr, [&](void*) { ::setenv("PATH", saved.c_str(), 1); });
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  make_app();
  auto decision = shell::cockpit_new_window(*app_, *app_->webview("cockpit"),
                                            fw::NewWindowRequest{"MAILTO:agent@ib.test", "", true});
  EXPECT_EQ(decision.kind, fw::NewWindowDecision::Kind::Deny);
  auto recs = data_of("cockpit-new-window");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["action"], "handed-off");
  ASSERT_TRUE(eventually([&] { return records("system-browser-open").size() == 1; }));
  EXPECT_EQ(slurp(calls), "MAILTO:agent@ib.test\n");
}

TEST_F(TurkishLocaleTest, HostsAndNamesLowerAsAscii) {
  // A session cookie of the sign-in host, its domain in capitals (the
  // session clocks).
  const std::string host = dock::dock_host(dock::HostRole::NationalLifeSigninHost);
  ASSERT_NE(host.find('i'), std::string::npos) << host;
  const double now = 1'800'000'000.0;
  fw::Cookie cookie{.name = "auth0",
                    .value = "v",
                    .domain = "." + base::ascii_upper(host),
                    .path = "/",
                    .expires = now + 3600};
  // A persistence marker of a host in capitals, reported by its name.
  fw::Cookie marker{.name = "zav_persist",
                    .value = "1",
                    .domain = ".PORTAL.IB.TEST",
                    .path = "/",
                    .expires = now + 31'536'000.0};
  auto read = cockpit_link::apply_clock_rules({cookie, marker}, cockpit_link::clock_rules(), now);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].carrier, "nationallife");
  ASSERT_EQ(read.markers.size(), 1u);
  EXPECT_EQ(read.markers[0].host, "portal.ib.test");

  EXPECT_EQ(documents::shot_slug("IB Portal INFO"), "ib-portal-info");
  EXPECT_EQ(base::ascii_lower("ISTANBUL"), "istanbul");
  EXPECT_EQ(base::ascii_upper("istanbul"), "ISTANBUL");
  EXPECT_TRUE(base::ascii_iequals("AUTHORIZATION", "authorization"));
  // Text that is not ASCII alone goes to GLib's Unicode mapping, which
  // would lower 'I' to 'ı' here.
  EXPECT_EQ(base::unicode_lower("/LOGIN/Başvuru/İ"), "/login/başvuru/i\u0307");
}

}  // namespace
}  // namespace shell_core_test
