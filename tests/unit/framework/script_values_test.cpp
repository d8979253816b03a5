// Values reach page scripts only as data: hostile strings read back as
// themselves and can end neither the literal, the script element nor a line.
#include "framework/script_values.h"

#include <gtest/gtest.h>

#include <string>

namespace fw {
namespace {

// Each string must survive a round trip through script_value and parse_json, and its literal must
// also hold no character that could end the script element or the line.
TEST(ScriptValue, HostileStringsStayData) {
  // The string with a NUL passes its length, 3 + 1 + 4 = 8, since the constructor would otherwise
  // stop at the NUL.
  const std::string hostile[] = {
      "a\"b\\c</script><script>alert(1)</script>\n\u2028'",
      "</SCRIPT>",
      "<!--<script>",
      "-->",
      "x\u2028y\u2029z",
      "\"+alert(1)+\"",
      "'); alert(1); //",
      "`${alert(1)}`",
      std::string("nul\0byte", 8),
      "\x01\x1f\x7f",
      "caf\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x98\x80",
      "&amp;<b>",
  };
  for (const auto& s : hostile) {
    SCOPED_TRACE(s);
    const std::string literal = script_value(Json(s));
    EXPECT_EQ(parse_json(literal).value(), Json(s)) << "reads back as the value";
    // The range check below lets <, > and & through as printable ASCII, so only this search
    // catches them.
    for (const char* never : {"<", ">", "&", "\n", "\r", "\u2028", "\u2029"})
      EXPECT_EQ(literal.find(never), std::string::npos) << never;
    // The upper bound leaves out 0x7f, so DEL has to come out escaped, like every non-ASCII
    // character.
    for (unsigned char c : literal) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << int(c);
  }
  // Invalid UTF-8 becomes U+FFFD instead of throwing or passing through.
  EXPECT_EQ(script_value(Json(std::string("a\xff"
                                          "b"))),
            R"("a\ufffdb")");
  EXPECT_EQ(script_value(Json{{"k", {1, true, nullptr}}}), R"({"k":[1,true,null]})");
}

// A second pass over the output would replace the "__A__" that came in as the value of __B__.
TEST(FillScript, EverySlotInOnePassAndNothingElse) {
  const std::string hostile = "a\"b\\c</script><script>alert(1)</script>\n\u2028'";
  const struct {
    const char* what;
    std::string text;
    // Names may overlap: at __AB__ both __A and __AB__ match and the longer gives 2, while in
    // __A__ only __A matches, giving 1 and leaving the last two underscores.
    ScriptSlots slots;
    std::string out;
  } rows[] = {
      {"each occurrence, a value naming a slot stays data",
       "var A = __A__; var B = __B__; var A2 = __A__;",
       {{"__A__", Json(hostile)}, {"__B__", Json("__A__")}},
       "var A = " + script_value(Json(hostile)) +
           "; var B = \"__A__\"; var A2 = " + script_value(Json(hostile)) + ";"},
      {"unlisted names stay",
       "window.__SHELL__.x(__ID__)",
       {{"__ID__", Json(7)}},
       "window.__SHELL__.x(7)"},
      {"the longer name at one place",
       "__AB__ __A__",
       {{"__A", Json(1)}, {"__AB__", Json(2)}},
       "2 1__"},
      {"no slots", "x", {}, "x"},
      {"a whole text", "__A__", {{"__A__", Json(true)}}, "true"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(fill_script(r.text, r.slots), r.out);
  }
}

}  // namespace
}  // namespace fw
