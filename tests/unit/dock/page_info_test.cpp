// Reading the page report from its JSON value, both forms, and the faults
// that fail the call.
#include "dock/services.h"

#include <gtest/gtest.h>

namespace {

using fw::Json;

// Any key may come in any order, and the struct's seven fields are compared as a whole. The report
// also carries `lang`, which has no field in PageInfo and must not fail the decode; the integer 12
// for `cookieAge` has to come out as the float 12.0.
TEST(PageInfoDecode, ReadsTheObjectForm) {
  auto p = dock::decode_page_info(Json{{"href", "https://a.test/x?y#z"},
                                       {"title", "T"},
                                       {"hasPassword", true},
                                       {"ready", true},
                                       {"cookieAge", 12},
                                       {"pdfUrl", "https://a.test/x.pdf"},
                                       {"touched", false},
                                       {"lang", "en"}});
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, (dock::PageInfo{"https://a.test/x?y#z", "T", true, true, 12.0,
                                "https://a.test/x.pdf", false}));

  // Only these three keys are required, and an empty title counts as present. A missing `ready`
  // reads as false, while a missing `cookieAge`, `pdfUrl` or `touched` stays empty, so "not told"
  // differs from a value.
  auto minimal = dock::decode_page_info(Json{{"href", "u"}, {"title", ""}, {"hasPassword", false}});
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(*minimal,
            (dock::PageInfo{"u", "", false, false, std::nullopt, std::nullopt, std::nullopt}));

  // An explicit null means the same as a missing key for these three fields. It does not for
  // `ready`, whose null is a fault in the table below.
  auto nulls = dock::decode_page_info(Json{{"href", "u"},
                                           {"title", "t"},
                                           {"hasPassword", false},
                                           {"cookieAge", nullptr},
                                           {"pdfUrl", nullptr},
                                           {"touched", nullptr}});
  ASSERT_TRUE(nulls) << nulls.error();
  EXPECT_FALSE(nulls->cookie_age || nulls->pdf_url || nulls->touched);
}

TEST(PageInfoDecode, ReadsTheArrayForm) {
  // Elements are taken by position: href, title, hasPassword, ready, cookieAge, pdfUrl, touched.
  // Five is the shortest array accepted here; the last two then stay empty, just as the null in
  // fifth place does.
  auto five = dock::decode_page_info(Json::array({"u", "t", true, false, nullptr}));
  ASSERT_TRUE(five) << five.error();
  EXPECT_EQ(*five,
            (dock::PageInfo{"u", "t", true, false, std::nullopt, std::nullopt, std::nullopt}));
  auto seven = dock::decode_page_info(Json::array({"u", "t", false, true, 1.5, "p", true}));
  ASSERT_TRUE(seven) << seven.error();
  EXPECT_EQ(*seven, (dock::PageInfo{"u", "t", false, true, 1.5, "p", true}));
}

TEST(PageInfoDecode, FaultsNameWhatIsWrong) {
  struct Case {
    const char* name;
    Json value;
    const char* error;
  };
  // Faults come in a fixed order. A wrong type is told before a missing field, so `{"title": 5}`
  // complains of the 5 and not of the missing href, and the same holds for the array `[5]`. Of two
  // missing fields href is named first. The length in the message need not be the array's size:
  // three elements and four both give `invalid length 4`.
  const Case cases[] = {
      {"both href and title missing", Json{{"hasPassword", true}}, "missing field `href`"},
      {"hasPassword missing", Json{{"href", "u"}, {"title", "t"}}, "missing field `hasPassword`"},
      {"cookieAge as text",
       Json{{"href", "u"}, {"title", "t"}, {"hasPassword", true}, {"cookieAge", "12"}},
       "invalid type: string \"12\", expected a 64-bit float"},
      {"ready null", Json{{"href", "u"}, {"title", "t"}, {"hasPassword", true}, {"ready", nullptr}},
       "invalid type: null, expected a boolean"},
      {"the first wrong key wins",
       Json{{"href", "u"}, {"title", 5}, {"hasPassword", true}, {"touched", "yes"}},
       "invalid type: integer `5`, expected a string"},
      {"a wrong type before a missing field", Json{{"title", 5}},
       "invalid type: integer `5`, expected a string"},
      {"info as text", Json("page"), "invalid type: string \"page\", expected struct PageInfo"},
      {"info null", Json(nullptr), "invalid type: null, expected struct PageInfo"},
      {"an empty array", Json::array(),
       "invalid length 0, expected struct PageInfo with 7 elements"},
      {"two elements", Json::array({"u", "t"}),
       "invalid length 2, expected struct PageInfo with 7 elements"},
      {"three elements", Json::array({"u", "t", true}),
       "invalid length 4, expected struct PageInfo with 7 elements"},
      {"four elements", Json::array({"u", "t", true, false}),
       "invalid length 4, expected struct PageInfo with 7 elements"},
      {"eight elements", Json::array({"u", "t", true, false, 1, "p", true, 0}),
       "invalid length 8, expected fewer elements in array"},
      {"a type fault before a short array", Json::array({5}),
       "invalid type: integer `5`, expected a string"},
      {"touched as a number", Json::array({"u", "t", true, false, 1, "p", 1}),
       "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = dock::decode_page_info(c.value);
    // Leaves the test when a faulty value decodes after all, so `error()` below is read only from
    // a failed result.
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), c.error);
  }
}

}  // namespace
