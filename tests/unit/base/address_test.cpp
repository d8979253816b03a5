// Hosts and origins as every host rule of the shell reads them, and the
// character-wise cut.
#include "base/address.h"
#include "base/text.h"
#include "framework/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(UrlOrigin, ReadsWebOriginsAsBrowsersDo) {
  struct Case {
    const char* address;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"https://Portal.Example.TEST/a?b#c", "https://portal.example.test"},
      {"https://portal.example.test:443/", "https://portal.example.test"},
      {"http://127.0.0.1:03000/x", "http://127.0.0.1:3000"},
      // A name that starts like an address is still the whole name.
      {"http://127.0.0.1.evil.test/", "http://127.0.0.1.evil.test"},
      {"https://10.0.0.1.portal.example.test:8443/x", "https://10.0.0.1.portal.example.test:8443"},
      {"  https://portal.example.test/  ", "https://portal.example.test"},
      // A backslash before the query is a slash: the host is evil.test.
      {"https://evil.test\\@portal.example.test/", "https://evil.test"},
      {"wss://live.example.test:8443/live", "wss://live.example.test:8443"},
      {"blob:https://portal.example.test/5f1c", "https://portal.example.test"},
      {"blob:file:///tmp/x", "null"},
      {"blob:blob:https://portal.example.test/5f1c", "null"},
      {"blob:https://evil.test%2f.portal.example.test/5f1c", "null"},
      // A host's escapes are decoded; a decoded host with a character hosts
      // may not hold is no host.
      {"https://portal%2Eexample.test/", "https://portal.example.test"},
      {"https://evil.test%2f.portal.example.test/", std::nullopt},
      {"https://evil.test%252f.portal.example.test/", std::nullopt},
      {"file:///tmp/x.pdf", "null"},
      {"mailto:agent@example.test", "null"},
      {"https://portal.example.test:99999/", std::nullopt},
      {"https:///no-host", std::nullopt},
      {"not an address", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(base::url_origin(c.address), c.origin);
  }
}

// The normal form is a fixed point: what the reader writes out, it reads back
// unchanged, so a rule that reads an address twice sees one address.
TEST(AbsoluteUrl, WrittenOutReadsBackAsItself) {
  struct Case {
    const char* address;
    const char* normal;
  };
  const Case cases[] = {
      {"https://Portal.Example.TEST:443/a", "https://portal.example.test/a"},
      {"http://127.0.0.1.evil.test/", "http://127.0.0.1.evil.test/"},
      // An escaped name that decodes to one starting like an address, with
      // an empty port: the second reading takes the road for such names,
      // which once dropped the empty port.
      {"tp://1%32%37.0.0.0.s:/0", "tp://127.0.0.0.s:/0"},
      {"tp://127.0.0.0.s:/0", "tp://127.0.0.0.s:/0"},
      {"tp://u@127.0.0.1.s:/0", "tp://u@127.0.0.1.s:/0"},
      {"tp://127.0.0.1.s:81/0", "tp://127.0.0.1.s:81/0"},
      // The same with an empty user part, which that road once dropped.
      {"tp://@1%32%37.0.0.0-s", "tp://@127.0.0.0-s"},
      {"tp://@127.0.0.0-s", "tp://@127.0.0.0-s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto normal = fw::parse_absolute_url(c.address);
    ASSERT_TRUE(normal.has_value());
    EXPECT_EQ(*normal, c.normal);
    EXPECT_EQ(fw::parse_absolute_url(*normal), normal);
  }
}

TEST(HostWithin, MatchesOnlyAtADotBoundary) {
  struct Case {
    const char* host;
    const char* domain;
    bool within;
  };
  const Case cases[] = {
      {"carrier.test", "carrier.test", true},
      {"portal.carrier.test", "carrier.test", true},
      {"evilcarrier.test", "carrier.test", false},
      {"carrier.test.evil.test", "carrier.test", false},
      {"carrier.test", "", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " in " + c.domain);
    EXPECT_EQ(base::host_within(c.host, c.domain), c.within);
  }
  EXPECT_EQ(base::url_host("https://User:pw@Portal.Carrier.TEST:8443/x"), "portal.carrier.test");
  EXPECT_EQ(base::url_host("mailto:a@carrier.test"), std::nullopt);
  EXPECT_EQ(base::url_host("http://127.0.0.1.evil.test/a"), "127.0.0.1.evil.test");
}

// Addresses that are plainly no web address (a data: or blob: address, a
// scheme whose colon no slash follows) are refused from their first bytes;
// every spelling the reader turns into one with a host still names it.
TEST(WebAddress, OnlyAnAddressWithAnAuthorityNamesAHost) {
  struct Case {
    const char* address;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"data:application/pdf;base64,QUJD", std::nullopt},
      {" \t DATA:text/html,<a href=//portal.test/>", std::nullopt},
      {"blob:https://portal.test/5d6c-11", std::nullopt},
      {"https:portal.test/x", std::nullopt},
      {"mailto:a@portal.test", std::nullopt},
      {"x-y.z+1:/portal.test/a", std::nullopt},
      {"data:", std::nullopt},
      {"1ab://portal.test/", std::nullopt},
      {"data://Portal.TEST/x", "portal.test"},
      {"ht\ntps://portal.test/a", "portal.test"},
      {"da\tta:/\r/portal.test/a", "portal.test"},
      {"https:\\\\portal.test\\a", "portal.test"},
      {"  https://portal.test", "portal.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto read = base::parse_web_address(c.address);
    EXPECT_EQ(read ? std::optional<std::string>(read->host) : std::nullopt, c.host);
  }
}

TEST(FirstChars, CutsCharactersNotBytes) {
  EXPECT_EQ(base::first_chars("abcdef", 3), "abc");
  EXPECT_EQ(base::first_chars("ab", 3), "ab");
  EXPECT_EQ(base::first_chars("", 3), "");
  EXPECT_EQ(base::first_chars("héllo", 2), "hé");
  EXPECT_EQ(base::first_chars("日本語テキスト", 3), "日本語");
  EXPECT_EQ(base::first_chars("abc", 0), "");
}

}  // namespace
