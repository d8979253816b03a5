/*
 * Checks three ways of keeping secrets out of text: replacing secret values inside a string, doing
 * so for each string of a JSON value, and reducing a URL to its scheme, host and a count of path
 * segments. The text and URL tests run tables of labelled input and output pairs, and the JSON
 * test compares whole values. The functions take input and return a new value, so the tests need
 * no setup or order.
 */
#include "base/scrub.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::redact_url;
using base::scrub_text;
using base::scrub_value;

struct TextCase {
  const char* what;
  std::string in;
  std::string out;
};

// A secret starts at one of ? & # ; followed directly by a listed name, in any letter case, and an
// equals sign. Its value runs to & # space, tab, line feed, a quote or an angle bracket. A
// semicolon or question mark therefore opens a name but does not end a value: in ?uid=a?pwd=b
// everything after uid= is one value. In ?state=&code=7 the empty value stays empty, and the &
// that ended it still opens code.
TEST(ScrubText, RewritesSecretValuesOnly) {
  const TextCase cases[] = {
      {"fragment stops the value", "x://h/p?Code=xyz#frag", "x://h/p?Code=[scrubbed]#frag"},
      {"empty value writes nothing, next pair still examined", "?state=&code=7",
       "?state=&code=[scrubbed]"},
      {"semicolon does not end a value, space does", "x?token=a;b=c d", "x?token=[scrubbed] d"},
      {"name at the very start is not after a separator", "token=abc", "token=abc"},
      {"longer name is not a secret", "?tokens=abc", "?tokens=abc"},
      {"name must follow the separator directly", "?mytoken=1", "?mytoken=1"},
      {"blank before the name", "a token=1", "a token=1"},
      {"empty value at the end", "?password=", "?password="},
      {"name kept in its own case", "?ACCESS_TOKEN=abc&x=1", "?ACCESS_TOKEN=[scrubbed]&x=1"},
      {"hash as separator", "#id_token=abc", "#id_token=[scrubbed]"},
      {"semicolon as separator", "a;SessionId=abc", "a;SessionId=[scrubbed]"},
      {"chained fragments", "x#state=a#code=b", "x#state=[scrubbed]#code=[scrubbed]"},
      {"question mark inside a value", "?uid=a?pwd=b", "?uid=[scrubbed]"},
      {"second question mark is a separator", "??refresh_token=r", "??refresh_token=[scrubbed]"},
      {"equals sign inside a value", "?code==x&y", "?code=[scrubbed]&y"},
      {"every secret name",
       "?token=1&access_token=1&id_token=1&refresh_token=1&code=1&session_token=1&sessionid=1"
       "&samlresponse=1&samlrequest=1&state=1&uid=1&pwd=1&password=1&passwd=1&other=1",
       "?token=[scrubbed]&access_token=[scrubbed]&id_token=[scrubbed]&refresh_token=[scrubbed]"
       "&code=[scrubbed]&session_token=[scrubbed]&sessionid=[scrubbed]&samlresponse=[scrubbed]"
       "&samlrequest=[scrubbed]&state=[scrubbed]&uid=[scrubbed]&pwd=[scrubbed]"
       "&password=[scrubbed]&passwd=[scrubbed]&other=1"},
      {"tab ends", "?code=a\tb", "?code=[scrubbed]\tb"},
      {"line feed ends", "?code=a\nb", "?code=[scrubbed]\nb"},
      {"double quote ends", "?code=a\"b", "?code=[scrubbed]\"b"},
      {"apostrophe ends", "?code=a'b", "?code=[scrubbed]'b"},
      {"angle brackets end", "<a href=?code=a>x</a><?code=b<",
       "<a href=?code=[scrubbed]>x</a><?code=[scrubbed]<"},
      {"carriage return does not end", "?code=a\rb c", "?code=[scrubbed] c"},
      {"multi-byte text around and inside", "é?code=ñ€x&v=ü", "é?code=[scrubbed]&v=ü"},
      {"multi-byte does not look like a separator",
       "\xEF\xBC\x9F"
       "code=1",
       "\xEF\xBC\x9F"
       "code=1"},
      {"invalid bytes pass through", "\xff?code=\xfe&\xfd", "\xff?code=[scrubbed]&\xfd"},
      {"no separators", "plain text", "plain text"},
      {"empty", "", ""},
      {"separator at the end", "x?", "x?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base::scrub_text(c.in), c.out);
  }
}

// Only the text of a string decides, not the member it sits under: "abc" under token is kept
// because it has no separator and name of its own. Member names are left alone even where they
// look like a secret pair, so lookups by name still work. Numbers, booleans and nulls keep their
// type and value.
TEST(ScrubValue, KeepsShapeAndNamesAndScrubsEveryString) {
  fw::Json in = {
      {"token", "abc"},
      {"list", fw::Json::array({"?pwd=1", 5, nullptr, true, 2.5})},
      {"nested", {{"deep", fw::Json::array({fw::Json{{"u", "x://h?code=9"}}})}}},
      {"?code=name", "kept"},
  };
  fw::Json want = {
      {"token", "abc"},
      {"list", fw::Json::array({"?pwd=[scrubbed]", 5, nullptr, true, 2.5})},
      {"nested", {{"deep", fw::Json::array({fw::Json{{"u", "x://h?code=[scrubbed]"}}})}}},
      {"?code=name", "kept"},
  };
  EXPECT_EQ(base::scrub_value(in), want);
  // The value need not be an object: a bare string, an array or a scalar at the top is handled by
  // the same rules.
  EXPECT_EQ(base::scrub_value("&state=s"), fw::Json("&state=[scrubbed]"));
  EXPECT_EQ(base::scrub_value(fw::Json::array({"?pwd=1", 5, nullptr})),
            fw::Json::array({"?pwd=[scrubbed]", 5, nullptr}));
  EXPECT_EQ(base::scrub_value(42), fw::Json(42));
  EXPECT_EQ(base::scrub_value(nullptr), fw::Json(nullptr));
}

TEST(RedactUrl, SchemeHostAndSegmentCount) {
  const TextCase cases[] = {
      {"empty segments and query", "x://h:8443/a//b/?q=1#f",
       "x://h:8443/ (2 path segments, query dropped)"},
      {"host only", "x://h", "x://h/ (0 path segments, query dropped)"},
      {"host and slash", "x://h/", "x://h/ (0 path segments, query dropped)"},
      {"no scheme separator", "about:blank", "(unparsed url)"},
      {"empty", "", "(unparsed url)"},
      {"user part belongs to the host", "https://u:p@h.test/a/b/c?token=1",
       "https://u:p@h.test/ (3 path segments, query dropped)"},
      {"query without path", "https://h.test?x=1",
       "https://h.test/ (0 path segments, query dropped)"},
      {"fragment without path", "https://h.test#a",
       "https://h.test/ (0 path segments, query dropped)"},
      {"slash in the query is taken as the start of the path", "x://h?q=/a/b",
       "x://h/ (2 path segments, query dropped)"},
      {"fragment ends the path", "x://h/a#/b/c", "x://h/ (1 path segments, query dropped)"},
      {"empty scheme", "://h/a", "://h/ (1 path segments, query dropped)"},
      {"first separator decides", "a://b://c", "a://b:/ (1 path segments, query dropped)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(base::redact_url(c.in), c.out);
  }
}

}  // namespace
