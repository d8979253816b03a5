// The dock's page-script texts as the shell builds them: the wrapper, the
// tab mark, and the order of a tab's initialization scripts. What the scripts
// do in a page is tested against real WebKit in tests/dock_gtk.

#include "dock/page_scripts.h"

#include "framework/env.h"
#include "framework/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dock {
namespace {

// The JSON string literal that starts at `from` (its opening quote), decoded.
std::string literal_at(const std::string& text, size_t from) {
  // ASSERT macros work only in functions that return void, so this helper reports with EXPECT and
  // falls back to an empty string.
  EXPECT_EQ(text[from], '"');
  // A backslash skips the character after it, so an escaped quote does not end the literal. For
  // `"a\"b"` with `from` 0, `end` goes 1, 2, 4, 5 and stops at the closing quote; `end - from + 1`
  // then takes all six characters, quotes included.
  size_t end = from + 1;
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  // If no closing quote was found, `substr` cuts off at the end of the text and the parse fails,
  // which the next check reports.
  auto j = fw::parse_json(std::string_view(text).substr(from, end - from + 1));
  EXPECT_TRUE(j && j->is_string());
  return j && j->is_string() ? j->get<std::string>() : "";
}

TEST(InjectWrap, WritesTheGuardsAndRunsTheBodiesInOrder) {
  const std::string_view bodies[] = {"a()", "b() // ends in a comment"};
  // The whole text is pinned. Each pattern is written as a string literal, so its single backslash
  // appears doubled and the page decodes it back to one. The path guard ignores case, the host
  // guard does not. Every body is followed by a line break before its semicolon; without it, the
  // trailing comment of `b()` would swallow the semicolon and whatever came after on that line.
  EXPECT_EQ(inject_wrap(bodies, R"((^|\.)x\.test$)", "^/NWI/"),
            "(function(){\n"
            "if(!new RegExp(\"(^|\\\\.)x\\\\.test$\").test(location.hostname))return;\n"
            "if(!new RegExp(\"^/NWI/\",'i').test(location.pathname))return;\n"
            "var __zavRun=function(){\n"
            "a()\n;\n"
            "b() // ends in a comment\n;\n"
            "};\n"
            "__zavRun();\n"
            "})();\n");
  // With no path pattern the path guard is left out altogether, rather than written with an empty
  // expression.
  const std::string_view one[] = {"c();"};
  EXPECT_EQ(inject_wrap(one, "^h$"),
            "(function(){\nif(!new RegExp(\"^h$\").test(location.hostname))return;\n"
            "var __zavRun=function(){\nc();\n;\n};\n__zavRun();\n})();\n");
}

TEST(InjectWrap, HostilePatternsReachThePageAsData) {
  // Each pattern would break a careless literal in its own way: quotes, backslashes, a closing
  // script tag, the separators U+2028 and U+2029, raw line breaks, a NUL, and text that closes the
  // call and starts another. The NUL case gives its length, 8, because a plain C string would end
  // after `nul`.
  const std::string hostile[] = {
      R"(a"b)",           R"(\d+\.\\)",      "</script><script>alert(1)</script>",
      "x\u2028y\u2029z",  "line\nbreak\r\t", std::string("nul\0byte", 8),
      "\")+alert(1)+(\"",
  };
  for (const auto& pattern : hostile) {
    SCOPED_TRACE(pattern);
    const std::string_view body[] = {"run()"};
    // The same pattern goes in as host and as path, so both places are tested for each entry.
    const std::string text = inject_wrap(body, pattern, pattern);
    // Exactly two literals, each decoding to the pattern as given.
    size_t host_at = text.find("new RegExp(");
    ASSERT_NE(host_at, std::string::npos);
    // 11 is the length of `new RegExp(`, so the offset lands on the literal's opening quote.
    // Decoding must give back the pattern byte for byte.
    EXPECT_EQ(literal_at(text, host_at + 11), pattern);
    size_t path_at = text.find("new RegExp(", host_at + 1);
    ASSERT_NE(path_at, std::string::npos);
    EXPECT_EQ(literal_at(text, path_at + 11), pattern);
    // Nothing of the pattern escapes its literal onto a line of its own.
    EXPECT_EQ(text.find("\nalert"), std::string::npos);
  }
}

TEST(DockTabMark, IsOneLineWithTheTabAsData) {
  // The mark is handed out for `portal` and `doc` only, with exact case; any other tab tried below
  // yields nullopt. The placeholder `__ZAV_TAB__` must not survive in the result.
  auto portal = dock_tab_mark_script("portal");
  auto doc = dock_tab_mark_script("doc");
  ASSERT_TRUE(portal);
  ASSERT_TRUE(doc);
  EXPECT_EQ(portal->find('\n'), std::string::npos);
  EXPECT_NE(portal->find("window.__ZAV_DOCK_TAB=\"portal\""), std::string::npos) << *portal;
  EXPECT_NE(doc->find("window.__ZAV_DOCK_TAB=\"doc\""), std::string::npos) << *doc;
  EXPECT_EQ(portal->find("__ZAV_TAB__"), std::string::npos);
  EXPECT_EQ(dock_tab_mark_script("winflex"), std::nullopt);
  EXPECT_EQ(dock_tab_mark_script("Doc"), std::nullopt);
}

TEST(PageScripts, AreHeldInTheExecutable) {
  for (const std::string& text :
       {reporter_script(), dialog_neutralizer_script(), foresight_window_fix_script()}) {
    // A lower bound shows that a real text was found without pinning its content, and the NUL
    // check shows that no terminator or padding came along with it.
    EXPECT_GT(text.size(), 500u);
    EXPECT_EQ(text.find('\0'), std::string::npos);
  }
}

class TabScriptsTest : public ::testing::Test {
 protected:
  // Fills each slot with a distinct marker comment, so a script can be recognized in the finished
  // list by its source alone. The 22 engine entries all ask for every frame.
  TabScriptSlots slots() const {
    TabScriptSlots s;
    s.pin_relay = "/*pin relay*/";
    s.clock_probe = "/*clock probe*/";
    s.chrome_bridge = "/*bridge*/";
    for (int i = 1; i <= 22; ++i) s.engine.push_back({"/*group " + std::to_string(i) + "*/", true});
    return s;
  }
  // A short name for each script, in order, with its frames.
  static std::vector<std::string> names(const std::vector<fw::InitScript>& list) {
    // Whatever is not recognized becomes `frame`. The chrome bridge, the dialog neutralizer, the
    // window fix and the engine entries therefore look alike here: these names check how many
    // there are and in which frames they run, not their order among themselves.
    std::vector<std::string> out;
    for (const auto& s : list) {
      std::string name;
      if (s.source == reporter_script())
        name = "reporter";
      else if (s.source == "/*pin relay*/")
        name = "pin";
      else if (s.source == dock_tab_mark_script("portal"))
        name = "mark:portal";
      else if (s.source == dock_tab_mark_script("doc"))
        name = "mark:doc";
      else if (s.source == "/*clock probe*/")
        name = "probe";
      else
        name = "frame";
      out.push_back(name + (s.all_frames ? "@all" : "@top"));
    }
    return out;
  }
};

TEST_F(TabScriptsTest, TopFrameScriptsComeFirstInTheirOrder) {
  fw::ScopedEnv env({});
  // 25 is the 22 engine entries plus three more for all frames: the chrome bridge and the dock's
  // own dialog neutralizer and window fix.
  std::vector<std::string> frames(25, "frame@all");
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), frames.begin(), frames.end());
    return head;
  };
  EXPECT_EQ(names(dock_tab_scripts("fg", "portal", slots())),
            with({"reporter@top", "pin@top", "mark:portal@top"}));
  EXPECT_EQ(names(dock_tab_scripts("fg", "doc", slots())),
            with({"reporter@top", "pin@top", "mark:doc@top"}));
  EXPECT_EQ(names(dock_tab_scripts("moo", "winflex", slots())), with({"reporter@top", "pin@top"}))
      << "the WinFlex tab has no mark";
  EXPECT_EQ(names(dock_tab_scripts("fg", "winflex", slots())),
            with({"reporter@top", "pin@top", "mark:portal@top"}))
      << "another carrier's winflex is its portal";
  // An empty value is enough to bring in the clock probe: the variable being set counts, not what
  // it holds. The probe takes the last place among the top-frame scripts.
  env.set("ZAV_THROTTLE_PROBE", "");
  EXPECT_EQ(names(dock_tab_scripts("ib", "doc", slots())),
            with({"reporter@top", "pin@top", "mark:doc@top", "probe@top"}));
}

TEST_F(TabScriptsTest, TheEngineLoadersComeLastAsHandedAndEmptySlotsAreLeftOut) {
  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_THROTTLE_PROBE", "1"}});
  TabScriptSlots handed = slots();
  handed.engine.back().all_frames = false;  // the dock keeps the frames it is given
  // The id `acme` is not refused: it gets a portal tab's full list.
  auto list = dock_tab_scripts("acme", "portal", handed);
  // Four top-frame scripts (reporter, pin relay, mark, probe), three for all frames, then the 22
  // engine entries. The engine thus starts at index 7 and ends at 28, and asserting the size first
  // keeps the indexing below in range.
  ASSERT_EQ(list.size(), 4u + 3u + 22u);
  for (size_t i = 0; i < 22; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list[7 + i].source, handed.engine[i].source);
    EXPECT_EQ(list[7 + i].all_frames, handed.engine[i].all_frames);
  }

  TabScriptSlots bare;  // nothing brought yet by the other subsystems
  // The probe's variable is still set here, yet its slot is empty, so no probe appears. An empty
  // slot adds nothing, not even an empty script.
  EXPECT_EQ(names(dock_tab_scripts("fg", "portal", bare)),
            (std::vector<std::string>{"reporter@top", "mark:portal@top", "frame@all", "frame@all"}))
      << "the dialog neutralizer and the window fix are the dock's own";
}

}  // namespace
}  // namespace dock
