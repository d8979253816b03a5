// The one loopback rule, the fill-test switch and the origin check built on
// them, as every subsystem reads them.
#include "base/loopback.h"

#include "framework/env.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

// Tables of inputs pin a host matcher, an environment switch and an address check that joins the
// two. The matcher wants a bare host and compares the whole of it, so a port, a trailing dot or an
// added label makes it false. The switch follows the environment as it stands at the call, which
// lets one case ask the address check before and after setting the variable.
TEST(Loopback, OnlyThisMachinesOwnNames) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"::1", true},
      {"[::1]", true},
      // Not the loopback names the grants and page patterns admit.
      {"127.1.2.3", false},
      {"127.0.0.2", false},
      {"localhost.", false},
      {"localhost.evil.test", false},
      {"127.0.0.1.evil.test", false},
      {"evil.localhost", false},
      {"0.0.0.0", false},
      {"::", false},
      {"[::1]:3000", false},
      {"localhost:3000", false},
      {"127.0.0.1:3000", false},
      {" localhost", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(base::is_loopback_host(c.host), c.loopback);
  }
}

// Blank covers more than ASCII: U+00A0 and U+3000 alone leave the mode off. The value need not be
// an address, since " x " turns it on.
TEST(FillTestMode, OnWhenTheAddressIsNotBlank) {
  struct Case {
    // nullopt leaves the variable unset, apart from "", which sets it to nothing; both read as
    // off.
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {{std::nullopt, false},
                        {"", false},
                        {" \t\n", false},
                        {"\u00a0\u3000", false},
                        {"http://127.0.0.1:8788/", true},
                        {" x ", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    // Built anew for each case, so a value set in one does not reach the next.
    fw::ScopedEnv env({});
    if (c.value) env.set("ZAV_FILL_TEST_URL", *c.value);
    EXPECT_EQ(base::fill_test_mode(), c.on);
  }
}

TEST(HttpsOrTestLoopback, PlainHttpOnlyOnLoopbackInTheFillTest) {
  struct Case {
    const char* address;
    bool outside_test;
    bool in_test;
  };
  const Case cases[] = {
      {"https://portal.example.test/x", true, true},
      {"HTTPS://Portal.Example.TEST:8443/", true, true},
      {"http://localhost:3000/app", false, true},
      {"http://LOCALHOST:3000/", false, true},
      {"http://127.0.0.1:8788/", false, true},
      {"http://[::1]:8080/", false, true},
      {"http://127.1.2.3/", false, false},
      {"http://localhost./", false, false},
      {"http://127.0.0.1.evil.test/", false, false},
      {"http://localhost.evil.test:3000/", false, false},
      {"http://evil.test@127.0.0.1.evil.test/", false, false},
      {"http://portal.example.test/", false, false},
      {"ws://localhost:3000/live", false, false},
      {"ftp://127.0.0.1/", false, false},
      {"file:///tmp/x", false, false},
      {"not an address", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    fw::ScopedEnv env({});
    // Must run before the variable is set below, or it would see the test mode.
    EXPECT_EQ(base::https_or_test_loopback(c.address), c.outside_test);
    env.set("ZAV_FILL_TEST_URL", "http://127.0.0.1:8788/");
    EXPECT_EQ(base::https_or_test_loopback(c.address), c.in_test);
  }
  // As callers hold an origin: scheme and host apart, the host as read.
  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_FILL_TEST_URL", "x"}});
  EXPECT_TRUE(base::https_or_test_loopback("http", "::1"));
  EXPECT_FALSE(base::https_or_test_loopback("http", "127.1.2.3"));
  // https alone is not enough: an empty host is refused even with the switch on.
  EXPECT_FALSE(base::https_or_test_loopback("https", ""));
}

}  // namespace
