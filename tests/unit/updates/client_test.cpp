// The client's readers: the manifest, the settings it accepts, what curl is
// handed, and the answer curl writes back (heads, then the body in pieces).
#include "support/base64.h"
#include "framework/json.h"
#include "updates/client.h"
#include "updates/fetch.h"

#include "framework/env.h"

#include <gtest/gtest.h>

namespace {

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
  EXPECT_EQ(good->signature, "untrusted comment: x\n...");

  struct Case {
    const char* name;
    fw::Json body;
  };
  auto with = [](const char* key, fw::Json value) {
    fw::Json m = manifest();
    if (value.is_discarded()) m.erase(key);
    else m[key] = value;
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
  EXPECT_EQ(s.endpoints, std::vector<std::string>{"https://updates.test/latest.json"});

  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_UPDATE_PUBKEY", " dGVzdA== "}});
  EXPECT_EQ(updates::configured_settings().pubkey, "dGVzdA==");
  env.unset("ZAV_UPDATE_PUBKEY");
  const auto built_in = updates::configured_settings();
  EXPECT_EQ(built_in.pubkey.size(), 152u);
  ASSERT_EQ(built_in.endpoints.size(), 1u);
  EXPECT_TRUE(updates::Client::build(built_in)) << "the built-in key parses";
  updates::ClientSettings plain = built_in;
  plain.endpoints = {"http://updates.test/latest.json"};
  EXPECT_FALSE(updates::Client::build(plain));
}

TEST(CurlRun, TheAddressTravelsOnlyOnThePipe) {
  auto config = updates::curl_config("https://u.test/a\"b\\c");
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, "url = \"https://u.test/a\\\"b\\\\c\"\n");
  EXPECT_FALSE(updates::curl_config("https://u.test/a\n-o /etc/x"));
  const auto argv = updates::curl_arguments({});
  EXPECT_EQ(argv[1], "-q") << "no .curlrc";
  for (const auto& a : argv) EXPECT_EQ(a.find("u.test"), std::string::npos);
  auto has = [&](const std::string& a, const std::string& b) {
    for (std::size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == a && argv[i + 1] == b) return true;
    return false;
  };
  EXPECT_TRUE(has("--proto", "=https"));
  EXPECT_TRUE(has("--proto-redir", "=https"));
}

TEST(ResponseReader, FollowsHeadsAndHandsOutPieces) {
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> pieces;
  updates::ResponseReader r(1000, [&](std::uint64_t n, std::optional<std::uint64_t> total) { pieces.push_back({n, total}); });
  // A redirect, then the answer; the head and the body arrive split anywhere.
  EXPECT_TRUE(r.feed("HTTP/1.1 302 Found\r\nLocation: https://b.test/x\r\nContent-Length: 0\r\n\r\nHTTP/1.1 20"));
  EXPECT_TRUE(r.feed("0 OK\r\ncontent-length: 10\r\n\r\nabc"));
  EXPECT_TRUE(r.feed("defghij"));
  EXPECT_EQ(r.status(), 200);
  EXPECT_EQ(r.take_body(), "abcdefghij");
  EXPECT_EQ(pieces, (std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>{{3, 10}, {7, 10}}));

  updates::ResponseReader no_length(1000, {});
  EXPECT_TRUE(no_length.feed("HTTP/2 404\r\nserver: x\r\n\r\ngone"));
  EXPECT_TRUE(no_length.finish());
  EXPECT_EQ(no_length.status(), 404);

  updates::ResponseReader small(5, {});
  EXPECT_TRUE(small.feed("HTTP/1.1 200 OK\r\n\r\n12345"));
  EXPECT_FALSE(small.feed("6")) << "over the size limit";
  EXPECT_FALSE(small.error().empty());

  updates::ResponseReader empty(100, {});
  EXPECT_TRUE(empty.feed("HTTP/1.1 204 No Content\r\n\r\n"));
  EXPECT_TRUE(empty.finish());
  EXPECT_EQ(empty.status(), 204);
  EXPECT_EQ(empty.take_body(), "");

  updates::ResponseReader garbled(100, {});
  EXPECT_FALSE(garbled.feed("SSH-2.0-OpenSSH\r\n\r\n"));
}

// Behind an HTTPS proxy curl dumps the tunnel's own answer first; the
// server's answer is the last head, whichever chunk boundary falls where.
TEST(ResponseReader, TakesTheLastHeadOfAProxyDump) {
  const std::string dump =
      "HTTP/1.1 200 Connection established\r\n\r\n"
      "HTTP/1.1 403 Forbidden\r\ncontent-length: 6\r\n\r\ndenied";
  for (std::size_t cut = 0; cut <= dump.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    updates::ResponseReader r(1000, [&](std::uint64_t, std::optional<std::uint64_t> total) {
      EXPECT_EQ(total, std::optional<std::uint64_t>(6));
    });
    ASSERT_TRUE(r.feed(dump.substr(0, cut)));
    ASSERT_TRUE(r.feed(dump.substr(cut)));
    ASSERT_TRUE(r.finish());
    EXPECT_EQ(r.status(), 403);
    EXPECT_EQ(r.take_body(), "denied");
  }
}

}  // namespace
