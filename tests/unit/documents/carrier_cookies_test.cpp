// The carrier cookies a curl run carries: which cookies of the store go to a
// host, how the header is written into curl's private config, and what the
// lookup logs.

#include "documents/carrier_cookies.h"
#include "base/curl_request.h"
#include "base/private_files.h"
#include "carrier_rig.h"
#include "documents/road_curl.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace documents::testing {
namespace {

// Checks which stored cookies a request to a host carries, how they are written for curl, and what
// a lookup leaves in the evidence log. The first tests pass hand-made cookies and strings to plain
// functions. The CarrierRig tests look cookies up in a headless app's store, mostly through
// on_worker, because the store's answer needs the main loop to turn while the caller waits.
// Lookups for a named host leave a record of counts, with a note when the store was not read.
fw::Cookie cookie(std::string name, std::string value, std::string domain, bool secure = false,
                  std::optional<double> expires = std::nullopt) {
  fw::Cookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = std::move(domain);
  c.path = "/";
  c.secure = secure;
  c.expires = expires;
  return c;
}

// Passed to the pick as the present time, so the expired and the fresh cookie do not depend on the
// day the test runs.
constexpr double kNow = 1'800'000'000;

TEST(CarrierCookies, WhichCookiesGoToAHost) {
  // Leading dots of a domain are ignored, and its letters match in either case. Names do keep
  // their case, so "a" and "A" are two cookies, and a repeated "a" is sent twice, in store order.
  // The last four entries hold a control character in the name or the value and are left out
  // whole, since a line break could start a header of its own.
  const std::vector<fw::Cookie> store = {
      cookie("a", "1", "portal.example"),
      cookie("b", "2", ".example"),
      cookie("c", "3", "..example"),
      cookie("d", "4", "x.portal.example"),    // a subdomain's cookie
      cookie("e", "5", "evilportal.example"),  // no dot between
      cookie("A", "6", "PORTAL.Example"),
      cookie("a", "7", "example"),  // the same name again
      cookie("empty", "", "example"),
      cookie("s", "8", "example", true),  // Secure
      cookie("old", "9", "example", false, kNow - 1),
      cookie("fresh", "10", "example", false, kNow + 60),
      cookie("cr", "x\r\nSet-Cookie: y", "example"),
      cookie("nul\x01", "1", "example"),
      cookie("del", std::string("a\x7f"), "example"),
      cookie("tab", "a\tb", "example"),
  };
  struct Case {
    const char* host;
    bool https;
    std::optional<std::string> header;
    std::uint64_t taken;
  } const cases[] = {
      {"portal.example", true, "a=1; b=2; c=3; A=6; a=7; empty=; s=8; fresh=10", 8},
      {"portal.example", false, "a=1; b=2; c=3; A=6; a=7; empty=; fresh=10", 7},
      {"example", true, "b=2; c=3; a=7; empty=; s=8; fresh=10", 6},
      {"x.portal.example", false, "a=1; b=2; c=3; d=4; A=6; a=7; empty=; fresh=10", 8},
      {"other.test", true, std::nullopt, 0},
      {"", true, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.https ? " https" : " http"));
    const CookiePick pick = pick_carrier_cookies(store, c.host, c.https, kNow);
    EXPECT_EQ(pick.header, c.header);
    EXPECT_EQ(pick.taken, c.taken);
    // The listed count covers the whole store, including the cookies that were dropped.
    EXPECT_EQ(pick.listed, store.size());
  }
}

// The cookie header of a document fetch goes into curl's config, where a
// line break inside the quotes would read back as the end of the header.
TEST(CarrierCookies, ACookieHeaderNeverAddsAHeaderOfItsOwn) {
  struct Case {
    const char* cookie;
    bool refused;
  } const cases[] = {
      {"a=1; b=2", false},      {"a=\"1\"\\x", false},    {"a=1\r\nX-Evil: 1", true},
      {"a=1\nX-Evil: 1", true}, {"a=1\rX-Evil: 1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cookie);
    // Both request builders take the same cookie text, so each has to end in the same refusal or
    // the same config line.
    for (const auto& request :
         {winflex_fetch_request("https://portal.example/doc", c.cookie),
          carrier_document_request("https://portal.example/doc.pdf", c.cookie, false)}) {
      auto config = base::curl_config(request);
      // A cookie with a CR or LF fails the whole config instead of being cut or repaired. Quotes
      // and a backslash are allowed, because config_quote escapes them.
      ASSERT_EQ(!config, c.refused);
      if (!config) continue;
      EXPECT_NE(
          config->find("header = " + base::config_quote(std::string("Cookie: ") + c.cookie) + "\n"),
          std::string::npos)
          << *config;
      // A process's arguments can be read from the process list, so the cookie may stand in the
      // config only.
      for (const auto& a : base::curl_arguments(request))
        EXPECT_EQ(a.find(c.cookie), std::string::npos) << a;
    }
  }
}

TEST_F(CarrierRig, TempFilesArePrivateAndNumbered) {
  auto first = base::private_temp_file("zav-import", "one");
  auto second = base::private_temp_file("zav-import", "");
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  const fs::path path = (*first)->path();
  EXPECT_EQ(path.parent_path(), private_tmp());
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // the process id and leaves the number after them open.
  EXPECT_EQ(path.filename().string().rfind("zav-import-" + std::to_string(::getpid()) + "-", 0),
            0u);
  EXPECT_NE(path, (*second)->path());
  EXPECT_EQ(test_support::slurp(path), "one");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Owner access only, for the file here and for its folder below.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(private_tmp().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Drops the guard itself, not just the result around it; the path was copied before, so it can
  // still be checked.
  first->reset();
  EXPECT_FALSE(fs::exists(path)) << "the guard deletes the file";
}

TEST_F(CarrierRig, LookupRecordsCountsNeverCookies) {
  app_->set_cookies(
      {cookie("sid", "secret-1", ".portal.example"), cookie("x", "secret-2", "other.test")});
  auto header = on_worker<std::optional<std::string>>(
      [&] { return carrier_cookie_header(*app_, "portal.example", true); });
  EXPECT_EQ(header, std::optional<std::string>("sid=secret-1"));
  // No record for an empty host; a record per other lookup.
  EXPECT_EQ(
      on_worker<std::optional<std::string>>([&] { return carrier_cookie_header(*app_, "", true); }),
      std::nullopt);
  EXPECT_EQ(on_worker<std::optional<std::string>>(
                [&] { return carrier_cookie_header(*app_, "none.test", true); }),
            std::nullopt);
  // On the main thread the lookup could never be answered.
  EXPECT_EQ(carrier_cookie_header(*app_, "portal.example", true), std::nullopt);
  // Four lookups, three records. The last has no "store" count, because the store was not asked.
  const auto recs = records("import-cookies");
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0], (fw::Json{{"cookies", 1}, {"host", "portal.example"}, {"store", 2}}));
  EXPECT_EQ(recs[1], (fw::Json{{"cookies", 0}, {"host", "none.test"}, {"store", 2}}));
  EXPECT_EQ(
      recs[2],
      (fw::Json{{"cookies", 0}, {"host", "portal.example"}, {"note", "asked_on_main_thread"}}));
  // Both values begin with "secret", so one search covers the cookie that was sent and the one
  // that was not.
  EXPECT_EQ(test_support::slurp(evidence() / "fill-log.jsonl").find("secret"), std::string::npos);
}

TEST_F(CarrierRig, SimulatedNoSessionActsOnExactlyOne) {
  app_->set_cookies({cookie("sid", "1", "portal.example")});
  // Near misses of "1" must leave the lookup working: the value is neither trimmed nor read as a
  // number or a boolean.
  for (const char* value : {"true", "01", " 1", "1 "}) {
    SCOPED_TRACE(value);
    set_env({{"SIMULATE_IMPORT_NO_SESSION", value}});
    EXPECT_TRUE(on_worker<std::optional<std::string>>([&] {
                  return carrier_cookie_header(*app_, "portal.example", true);
                }).has_value());
  }
  set_env({{"SIMULATE_IMPORT_NO_SESSION", "1"}});
  // Called on the main thread on purpose. The note is "simulated_empty" and not
  // "asked_on_main_thread", so the simulation is decided before the thread is checked.
  EXPECT_EQ(carrier_cookie_header(*app_, "portal.example", true), std::nullopt);
  EXPECT_EQ(records("import-cookies").back(),
            (fw::Json{{"cookies", 0}, {"host", "portal.example"}, {"note", "simulated_empty"}}));
}

TEST_F(CarrierRig, SilentStoreTimesOut) {
  app_->set_cookie_store_silent(true);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(on_worker<std::optional<std::string>>(
                [&] { return carrier_cookie_header(*app_, "portal.example", true); }),
            std::nullopt);
  // Measured on the real steady clock, not the rig's driven one. The 9 s are a ceiling for the
  // lookup's own limit, not its value.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 9s);
  EXPECT_EQ(records("import-cookies").back()["note"], "timed_out");
}

}  // namespace
}  // namespace documents::testing
