// The roads' pure rules: the address checks, the story sentence, the
// sign-in page test, the scrub and the probe reader.

#include "documents/probe.h"
#include "documents/road_fg.h"
#include "documents/road_moo.h"
#include "documents/road_state.h"
#include "framework/env.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace documents {
namespace {

// Table tests for rules that need no application and no companion: each row goes into one
// function, and its answer or refusal is compared. Most refusal sentences are matched word for
// word, so rewording one in the code fails here; the probe reader's are only searched for a
// telling part. The address tests put a ScopedEnv in place first, because an environment variable
// can admit a further host. The last test stands apart and feeds status reports to
// note_esign_status, then reads the stamp back from a dock board.
const std::string kForms = "forms.ipipeline-eapp.test";
const std::string kWinflex = "winflex-web.test";

// One address with the two settings that change its verdict.
struct FgCase {
  const char* address;
  // A further host to admit, compared without regard to case. A loopback host named here passes
  // over plain http, but the vendor's own host stays https only even when it is named.
  std::optional<std::string> extra;
  // When true the query must carry mode=download. The same bare stream page is accepted with false
  // and refused with true.
  bool download;
  const char* refusal;  // nullptr: accepted
};

TEST(FgAddressCheck, Table) {
  fw::ScopedEnv env(std::map<std::string, std::string>{});
  const std::string host_sentence = "the road only walks the carrier's own document host, and ";
  // The mode must be a whole query parameter, in either case and at any position: download2, xmode
  // and a mode behind the # all fail. The path must have /webforms/ in it and end in
  // streampdf.aspx, so a trailing slash is enough to refuse it.
  const FgCase cases[] = {
      {"https://forms.ipipeline-eapp.test/WebForms/StreamPDF.aspx?MODE=Download", std::nullopt,
       true, nullptr},
      {"https://FORMS.ipipeline-eapp.test/webforms/x/streampdf.aspx?a=1&mode=download&b=2",
       std::nullopt, true, nullptr},
      {"https://forms.ipipeline-eapp.test/webforms/streampdf.aspx?mode=download2", std::nullopt,
       true, "the download address must carry mode=download"},
      {"https://forms.ipipeline-eapp.test/webforms/streampdf.aspx?xmode=download", std::nullopt,
       true, "the download address must carry mode=download"},
      {"https://forms.ipipeline-eapp.test/webforms/streampdf.aspx#mode=download", std::nullopt,
       true, "the download address must carry mode=download"},
      {"https://forms.ipipeline-eapp.test/webforms/streampdf.aspx", std::nullopt, false, nullptr},
      {"https://forms.ipipeline-eapp.test/webforms/streampdf.aspx", std::nullopt, true,
       "the download address must carry mode=download"},
      {"http://forms.ipipeline-eapp.test/webforms/streampdf.aspx?mode=download", std::nullopt, true,
       "the carrier road is https only"},
      {"http://forms.ipipeline-eapp.test/webforms/streampdf.aspx?mode=download",
       "forms.ipipeline-eapp.test", true, "the carrier road is https only"},
      {"https://forms.ipipeline-eapp.test/webforms/streampdf.ashx?mode=download", std::nullopt,
       true, "the road only walks the overlay's own stream pages"},
      {"https://forms.ipipeline-eapp.test/streampdf.aspx?mode=download", std::nullopt, true,
       "the road only walks the overlay's own stream pages"},
      {"https://forms.ipipeline-eapp.test/webforms/streampdf.aspx/?mode=download", std::nullopt,
       true, "the road only walks the overlay's own stream pages"},
      {"http://127.0.0.1:4100/webforms/streampdf.aspx?mode=download", "127.0.0.1", true, nullptr},
      {"http://LocalHost:9/WebForms/StreamPdf.aspx?mode=download", "LOCALHOST", true, nullptr},
      {"not an address", std::nullopt, true, "the address does not parse"},
      {"", std::nullopt, true, "the address does not parse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto r = fgread2_url_check(c.address, c.extra, c.download);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
    } else {
      // An ASSERT, because the next line reads the error, which an accepted address does not have.
      // It also ends the table at that row.
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.refusal);
    }
  }
  // The host must match exactly here: a www in front is refused, whereas the WinFlex check below
  // accepts one.
  auto www = fgread2_url_check(
      "https://www.forms.ipipeline-eapp.test/webforms/streampdf.aspx?mode=download", std::nullopt,
      true);
  ASSERT_FALSE(www.ok());
  EXPECT_EQ(www.error(), host_sentence + "www.forms.ipipeline-eapp.test is not it");
  // about:blank parses but has no host, so the sentence is built around an empty name and has two
  // spaces before "is not it".
  auto hostless = fgread2_url_check("about:blank", std::nullopt, true);
  ASSERT_FALSE(hostless.ok());
  EXPECT_EQ(hostless.error(), host_sentence + " is not it");
  // The answer is the parsed form, not a lower-cased copy.
  auto kept =
      fgread2_url_check("https://FORMS.ipipeline-eapp.test/WebForms/StreamPDF.aspx?MODE=Download",
                        std::nullopt, true);
  ASSERT_TRUE(kept.ok());
  // Parsing lowers the case of the host alone. Path and query keep theirs, although the check
  // itself matched them without regard to case.
  EXPECT_EQ(*kept, "https://forms.ipipeline-eapp.test/WebForms/StreamPDF.aspx?MODE=Download");
}

TEST(MooAddressCheck, Table) {
  fw::ScopedEnv env(std::map<std::string, std::string>{
      {"ZAV_CARRIER_HOME_MOO", "http://127.0.0.1:4200/portal/moo/home"}});
  struct Case {
    const char* address;
    const char* refusal;
  } const cases[] = {
      {"https://WINFLEX-WEB.test/a/WFW_ImageFetch.ASPX?x=1", nullptr},
      {"https://www.winflex-web.test/wfw_imagefetch.aspx", nullptr},
      {"http://winflex-web.test/wfw_imagefetch.aspx", "the WinFlex document road is https only"},
      {"https://app.winflex-web.test/wfw_imagefetch.aspx",
       "the WinFlex document road only walks winflex-web.test, and app.winflex-web.test is not it"},
      {"about:blank", "the WinFlex document road only walks winflex-web.test, and  is not it"},
      {"https://winflex-web.test/wfw_imagefetch.aspx/",
       "the road only walks WinFlex's own document fetcher"},
      {"https://winflex-web.test/page?x=wfw_imagefetch.aspx",
       "the road only walks WinFlex's own document fetcher"},
      {"http://127.0.0.1:9999/moo/wfw_imagefetch.aspx", nullptr},
      {"", "the address does not parse"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto r = moo_url_check(c.address);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.refusal);
    }
  }
}

// Without a scheme in front the value yields no host to admit, so the loopback address that the
// table above accepts is refused.
TEST(MooAddressCheck, BareOverrideHostGivesNoOverride) {
  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_CARRIER_HOME_MOO", "127.0.0.1:4200"}});
  EXPECT_FALSE(moo_url_check("http://127.0.0.1:9999/moo/wfw_imagefetch.aspx").ok());
}

TEST(StoryWords, Lines) {
  // An empty story leaves the opening words alone, with their trailing space.
  EXPECT_EQ(fgread2_story_words(fw::Json::array()), "the app's own navigation was refused too: ");
  // Entries are joined with "; " and a missing part becomes empty text: no answer gives
  // "regenerate ()", and an entry that is not an object gives " ()". A malformed story therefore
  // still makes a sentence.
  fw::Json story =
      fw::Json::array({{{"step", "download"}, {"answer", "nothing answered within 45 seconds"}},
                       {{"step", "regenerate"}},
                       "not an entry"});
  EXPECT_EQ(
      fgread2_story_words(story),
      "the app's own navigation was refused too: download (nothing answered within 45 seconds); "
      "regenerate ();  ()");
}

// A page counts as a sign-in page by the file name in its href or by "session timed out" in its
// title, both in any case. The name must match whole, so wfw_login_help.aspx does not count. A
// bare string, or fields of the wrong type, mean no and raise no error.
TEST(SigninPage, Table) {
  struct Case {
    fw::Json page;
    bool signin;
  } const cases[] = {
      {{{"href", "https://winflex-web.test/WFW_Login.aspx?next=1"}}, true},
      {{{"href", "https://winflex-web.test/a/wfw_session_timeout.aspx"}}, true},
      {{{"href", "https://winflex-web.test/wfw_logout.aspx"}}, true},
      {{{"title", "WinFlex - SESSION TIMED OUT - please sign in"}}, true},
      {{{"href", "https://winflex-web.test/wfw_login_help.aspx"}}, false},
      {fw::Json::object(), false},
      {fw::Json("wfw_login.aspx"), false},
      {{{"href", 7}, {"title", nullptr}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page.dump());
    EXPECT_EQ(moo_page_is_signin(c.page), c.signin);
  }
}

// The text between "(S(" and "))" is replaced wherever it occurs, even when it is empty. If the
// closing is missing, everything to the end is masked and the closing added, so a cut-off address
// does not show part of its token. The match is case-sensitive: "(s(" is left as it is.
TEST(Scrub, Segments) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"https://w.test/(S(x1y2z3))/wfw.aspx", "https://w.test/(S(...))/wfw.aspx"},
      {"/(S(a))/(S(b))/", "/(S(...))/(S(...))/"},
      {"(S())", "(S(...))"},
      {"https://w.test/(S(abc", "https://w.test/(S(...))"},
      {"/(s(abc))/", "/(s(abc))/"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(fgread2_scrub(c.in), c.out) << c.in;
}

TEST(ProbeReader, AcceptedShapes) {
  // An unknown key is ignored, so a sender may add fields without being refused.
  auto obj = read_probe(fw::Json{{"kind", "clock"}, {"ok", true}, {"detail", "{}"}, {"extra", 1}});
  ASSERT_TRUE(obj.ok());
  EXPECT_EQ(obj->kind, "clock");
  // The array form has no names, so position decides: kind, ok, detail.
  auto arr = read_probe(fw::Json::array({"clock", true, "x"}));
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(arr->detail, "x");
  EXPECT_TRUE(arr->ok);
}

// An array must have exactly three elements, and too few and too many are worded differently. In
// an object a wrong type is reported ahead of a missing field: with ok given as "true" and no
// kind, the message is about the boolean.
TEST(ProbeReader, Refusals) {
  struct Case {
    fw::Json value;
    const char* names;  // a word the message must hold
  } const cases[] = {
      {fw::Json::array({"clock", true}), "struct Probe with 3 elements"},
      {fw::Json::array(), "struct Probe with 3 elements"},
      {fw::Json::array({"clock", true, "x", 1}), "invalid length 4"},
      {{{"kind", "clock"}, {"ok", true}}, "`detail`"},
      {{{"detail", "x"}}, "`kind`"},
      {{{"detail", "x"}, {"ok", "true"}}, "a boolean"},
      {{{"kind", "clock"}, {"ok", true}, {"detail", nullptr}}, "a string"},
      {{{"kind", "clock"}, {"ok", true}, {"detail", 3}}, "a string"},
      {{{"kind", "clock"}, {"ok", true}, {"detail", fw::Json::object()}}, "a string"},
      {fw::Json("clock"), "struct Probe"},
      {fw::Json(nullptr), "struct Probe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto r = read_probe(c.value);
    ASSERT_FALSE(r.ok());
    // Only a part of the message is looked for, so the words around it may change.
    EXPECT_NE(r.error().find(c.names), std::string::npos) << r.error();
  }
}

// A short kind is padded to a fixed column and true is padded to the width of false, so the
// details line up. A kind longer than the column is written whole and pushes the rest to the
// right.
TEST(ProbeReader, DebugLine) {
  EXPECT_EQ(probe_debug_line(Probe{"clock", true, "{}"}), "[probe] clock          ok=true  {}");
  EXPECT_EQ(probe_debug_line(Probe{"a-very-long-kind-name", false, "d"}),
            "[probe] a-very-long-kind-name ok=false d");
}

}  // namespace
}  // namespace documents

#include "dock/services.h"
#include "documents/esign_stamp.h"

namespace documents {
namespace {

TEST(EsignStamp, StatusReportsKeepTheStamp) {
  fw::ManualClock clock(1'800'000'000'000);
  dock::Board board;
  // A stamp unlike any the clock would give, so that "unchanged" can be told from "stamped again".
  board.stamp_esign_running(5);
  note_esign_status(board, {{"step", "x"}}, clock);
  EXPECT_EQ(board.esign_running_at(), 5u);  // no esign text: unchanged
  // A boolean is not text, so it counts as no report about the signing and leaves the stamp alone.
  note_esign_status(board, {{"esign", true}}, clock);
  EXPECT_EQ(board.esign_running_at(), 5u);
  // The exact text "running" stamps the clock's present time, replacing the 5.
  note_esign_status(board, {{"esign", "running"}}, clock);
  EXPECT_EQ(board.esign_running_at(), 1'800'000'000'000u);
  // Any other text clears the stamp to 0. The comparison is case-sensitive, so "Running" clears it
  // too.
  note_esign_status(board, {{"esign", "Running"}}, clock);
  EXPECT_EQ(board.esign_running_at(), 0u);
}

}  // namespace
}  // namespace documents
