// Links for the desktop's browser: which addresses may leave, what the
// opener's outcome becomes, and what open_external answers and logs. A
// script stands in for xdg-open.

#include "cockpit_link/system_browser.h"
#include "cockpit_link_fixture.h"

namespace cockpit_link {
namespace {

// The same address is judged under two lists of allowed schemes: https alone, and https with http.
// True means that no refusal comes back.
struct AddressCase {
  const char* address;
  bool https_only_ok;
  bool web_ok;
};

// This check is strict about spelling: the scheme must be in lower case, the host must not be
// empty, and a space, line break or DEL anywhere refuses the address, not only at its start.
TEST(BrowserAddress, OnlyWebLinksWithAHostAndNothingHiddenLeave) {
  const AddressCase cases[] = {
      {"https://carrier.example/page?q=1", true, true},
      {"http://carrier.example/", false, true},
      {"HTTPS://carrier.example/", false, false},
      {" https://carrier.example/", false, false},
      {"https://", false, false},
      {"https:///path", false, false},
      {"https://carrier.example/a b", false, false},
      {"https://carrier.example/\n--new-window", false, false},
      {"https://carrier.example/\x7f", false, false},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"-https://carrier.example/", false, false},
      {"mailto:a@b.example", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // The function returns the reason for a refusal, so an empty result is the good outcome and is
    // negated here.
    EXPECT_EQ(!browser_address_refusal(c.address, {"https"}).has_value(), c.https_only_ok);
    EXPECT_EQ(!browser_address_refusal(c.address, {"https", "http"}).has_value(), c.web_ok);
  }
  // The wording is compared in full because open_external hands it to its caller as the detail.
  EXPECT_EQ(browser_address_refusal("http://a.example/", {"https"}), "only https links are opened");
}

TEST(BrowserAddress, HandOffsTakeWebAndMailLinksButNothingThatReadsAsAnOption) {
  const std::pair<const char*, bool> cases[] = {
      {"https://vendor.example/app?x=1", true},
      {"HTTPS://Vendor.example/Up", true},
      {"http://vendor.example/", true},
      {"mailto:agent@example.test?subject=Hi", true},
      {"--help", false},
      {"-https://a.example/", false},
      {"https://a.example/ --x", true},
      {"https://a.example/\t", false},
      {"file:///etc/passwd", false},
      {"https:///nohost", false},
      {"", false},
  };
  for (const auto& [address, ok] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(!handoff_refusal(address).has_value(), ok);
  }
}

class OpenerTest : public CockpitLinkServerTest {
 protected:
  OpenerDeps opener(const std::string& body) {
    OpenerDeps d;
    d.program = script("opener",
                       "printf '%s\\n' \"$@\" > '" + (dir_ / "opened.txt").string() + "'\n" + body)
                    .string();
    d.limit = std::chrono::milliseconds(5000);
    return d;
  }
  // An empty result means the launcher has not run in this test, because the script writes the
  // file before anything else.
  std::string opened() const {
    return fs::exists(dir_ / "opened.txt") ? test_support::slurp(dir_ / "opened.txt")
                                           : std::string();
  }
  fw::Runtime pool_;
};

// What the launcher prints to stderr comes first, with the space around it trimmed; the exit code
// is named only if it printed nothing. A launcher ended by a signal has no exit code and is
// reported as -1.
TEST_F(OpenerTest, TheLaunchersOwnComplaintOrItsExitCodeIsTheError) {
  struct Case {
    const char* what;
    const char* body;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"success", "exit 0\n", std::nullopt},
      {"a complaint, trimmed", "printf '  no handler for this link \\n' >&2\nexit 1\n",
       "no handler for this link"},
      {"silent failure", "exit 1\n", "the launcher refused the link (exit 1)"},
      {"killed by a signal", "kill -9 $$\n", "the launcher refused the link (exit -1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(open_in_system_browser_checked("https://carrier.example/x?y=1", opener(c.body)),
              c.error);
    // A second argument would add a second line, and the & arriving intact shows that no shell
    // took the address apart.
    EXPECT_EQ(opened(), "https://carrier.example/x?y=1\n") << "the address is the one argument";
  }
  // A program that cannot be started must come back as an error text too, with the system's reason
  // after the fixed start.
  OpenerDeps missing{.program = (dir_ / "no-such-opener").string()};
  auto failure = open_in_system_browser_checked("https://carrier.example/", missing);
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("could not start the launcher: ")) << *failure;
}

TEST_F(OpenerTest, OpenExternalRefusesAllButHttpsWithoutRunningTheLauncher) {
  // This launcher would succeed, so every failure below comes from the address check alone.
  auto deps = opener("exit 0\n");
  for (const char* address : {"http://carrier.example/", "HTTPS://carrier.example/",
                              " https://carrier.example/", "file:///etc/passwd", "https://"}) {
    SCOPED_TRACE(address);
    fw::Json answer = open_external_answer(pool_, address, deps);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["reason"], "refused");
    EXPECT_TRUE(answer["detail"].is_string());
  }
  EXPECT_EQ(opened(), "") << "no refused address reached the launcher";
  // One record for each of the five addresses. The call at the end of the test logs after this
  // count and so does not disturb it.
  int refused = 0;
  for (auto& r : records()) refused += r["kind"] == "open-external-refused";
  EXPECT_EQ(refused, 5);
  EXPECT_EQ(open_external_answer(pool_, "http://carrier.example/", deps)["detail"],
            "only https links are opened");
}

// The caller gets a bare ok, while the log also gets the address, cut down to its host, the number
// of path segments and a note that a query was dropped: /case?token=... becomes "1 path segments".
TEST_F(OpenerTest, OpenExternalAnswersAndLogsTheLaunchersOutcome) {
  EXPECT_EQ(
      open_external_answer(pool_, "https://carrier.example/case?token=s3cret", opener("exit 0\n")),
      (fw::Json{{"ok", true}}));
  auto ok = last_record("open-external");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["data"],
            (fw::Json{{"error", nullptr},
                      {"ok", true},
                      {"url", "https://carrier.example/ (1 path segments, query dropped)"}}));

  fw::Json failed = open_external_answer(pool_, "https://carrier.example/",
                                         opener("echo 'no browser' >&2; exit 3\n"));
  EXPECT_EQ(failed, (fw::Json{{"ok", false}, {"reason", "launcher"}, {"detail", "no browser"}}));
  EXPECT_EQ((*last_record("open-external"))["data"]["error"], "no browser");
  // Goes over all records of the test, not just the last, so the token may not turn up under any
  // other kind either.
  for (auto& r : records())
    EXPECT_EQ(fw::dump_json(r).find("s3cret"), std::string::npos) << "addresses are shortened";
}

}  // namespace
}  // namespace cockpit_link
