// The client's readers: the manifest, the settings it accepts, what curl is
// handed, and the answer curl writes back (heads, then the body in pieces).
#include "updates/client.h"
#include "framework/json.h"
#include "support/base64.h"
#include "updates/fetch.h"

#include "framework/env.h"

#include <gtest/gtest.h>

namespace {

// These tests feed the update client good and bad input and check what it accepts. This helper
// builds a valid manifest, and the refusal table breaks one field of it at a time, so a refusal
// can be traced to that field. The later tests cover endpoint and key settings up to building a
// client, then the curl config text and argument list made from a request.
fw::Json manifest(const std::string& version = "0.2.0") {
  return {{"version", version},
          {"notes", "n"},
          {"pub_date", "2026-12-16T00:00:00Z"},
          {"url", "https://updates.test/zav.tar.gz"},
          {"signature", test_support::base64("untrusted comment: x\n...")}};
}

TEST(Manifest, ReadsTheFieldsAndRefusesWhatItCannotTrust) {
  auto good = updates::parse_manifest(manifest().dump());
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->version, "0.2.0");
  EXPECT_EQ(good->url, "https://updates.test/zav.tar.gz");
  // The manifest carries the signature in Base64, and the parser hands back the decoded text.
  EXPECT_EQ(good->signature, "untrusted comment: x\n...");

  struct Case {
    const char* name;
    fw::Json body;
  };
  auto with = [](const char* key, const fw::Json& value) {
    fw::Json m = manifest();
    // A discarded value stands for "remove this key", so a missing field and a wrong one share one
    // table.
    if (value.is_discarded())
      m.erase(key);
    else
      m[key] = value;
    return m;
  };
  const Case cases[] = {
      {"no version", with("version", fw::Json(fw::Json::value_t::discarded))},
      {"version not semantic", with("version", "v0.2")},
      {"version a number", with("version", 2)},
      {"plain http archive", with("url", "http://updates.test/zav.tar.gz")},
      {"file archive", with("url", "file:///etc/passwd")},
      {"signature not Base64", with("signature", "%%%")},
      {"not an object", fw::Json::array({1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(updates::parse_manifest(c.body.dump()));
  }
  EXPECT_FALSE(updates::parse_manifest("{not json"));
}

TEST(Settings, OnlyHttpsEndpointsAndTheKeyOverride) {
  updates::ClientSettings s;
  EXPECT_FALSE(updates::set_endpoint(s, "http://updates.test/latest.json"));
  EXPECT_FALSE(updates::set_endpoint(s, "ftp://updates.test/latest.json"));
  EXPECT_TRUE(updates::set_endpoint(s, "https://updates.test/latest.json"));
  // The two refused addresses left nothing behind in the list.
  EXPECT_EQ(s.endpoints, std::vector<std::string>{"https://updates.test/latest.json"});

  // The spaces around the key check that the override is trimmed.
  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_UPDATE_PUBKEY", " dGVzdA== "}});
  EXPECT_EQ(updates::configured_settings().pubkey, "dGVzdA==");
  env.unset("ZAV_UPDATE_PUBKEY");
  const auto built_in = updates::configured_settings();
  EXPECT_EQ(built_in.pubkey.size(), 152u);
  ASSERT_EQ(built_in.endpoints.size(), 1u);
  EXPECT_TRUE(updates::Client::build(built_in)) << "the built-in key parses";
  updates::ClientSettings plain = built_in;
  // Writing the field directly skips set_endpoint, so build has to refuse plain http by itself.
  plain.endpoints = {"http://updates.test/latest.json"};
  EXPECT_FALSE(updates::Client::build(plain));
}

TEST(CurlRun, TheAddressTravelsOnlyOnThePipe) {
  const auto request = updates::fetch_request("https://u.test/a\"b\\c", {});
  auto config = base::curl_config(request);
  ASSERT_TRUE(config);
  // Quote and backslash each gain a backslash, so a"b\c is written as a\"b\\c inside the quoted
  // value.
  EXPECT_EQ(*config, "url = \"https://u.test/a\\\"b\\\\c\"\n");
  // A raw newline would end the url line and let the rest be read as another curl option.
  EXPECT_FALSE(base::curl_config(updates::fetch_request("https://u.test/a\n-o /etc/x", {})));
  const auto argv = base::curl_arguments(request);
  // curl honours -q only as its first argument, hence the fixed index just after the program name.
  EXPECT_EQ(argv[1], "-q") << "no .curlrc";
  for (const auto& a : argv) EXPECT_EQ(a.find("u.test"), std::string::npos);
  auto has = [&](const std::string& a, const std::string& b) {
    // Writing i + 1 < size rather than i < size - 1 keeps an empty list from wrapping around.
    for (std::size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == a && argv[i + 1] == b) return true;
    return false;
  };
  EXPECT_TRUE(has("--proto", "=https"));
  EXPECT_TRUE(has("--proto-redir", "=https"));
}

}  // namespace
