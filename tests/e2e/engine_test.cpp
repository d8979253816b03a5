// The fill engine on the real binary: a devserver portal page in a dock tab
// gets the engine through its loaders and the engine fills the page's field,
// by the shell's own download or, when the server turns the shell away,
// through the cockpit page's bridge; a server answer without the engine shows
// the banner in the tab in both languages.
#include "dock_e2e.h"

#include "devserver/routes_engine.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFillPortal = "http://localhost:3000/fill/portal";

class EngineE2ETest : public DockE2ETest {
 protected:
  // Every carrier's portal on the fill page, in the local fill-test mode;
  // National Life, remembered by default, is built at start.
  void start_portal(std::map<std::string, std::string> extra = {}) {
    extra.emplace("ZAV_FILL_TEST_URL", kFillPortal);
    ASSERT_NO_FATAL_FAILURE(start(std::move(extra)));
  }

  std::optional<fw::Json> top_filled() const {
    for (auto& r : reports_of("engine-filled"))
      if (r.value("top", false) && text(r, "href").find("/fill/portal") != std::string::npos)
        return r;
    return std::nullopt;
  }

  std::vector<fw::Json> engine_requests() {
    std::vector<fw::Json> out;
    for (auto& r : server_.state().product().requests())
      if (text(r, "path") == "/api/fill/engine") out.push_back(r);
    return out;
  }
};

TEST_F(EngineE2ETest, TheShellsOwnDownloadFillsTheFieldOfTheDockTab) {
  ASSERT_NO_FATAL_FAILURE(start_portal());
  std::optional<fw::Json> filled;
  ASSERT_TRUE(wait_for([&] { return (filled = top_filled()).has_value(); }, kPage))
      << "the field was never filled";
  EXPECT_EQ(text(*filled, "value"), "filled by the engine");
  EXPECT_EQ(text(*filled, "file"), "content.js");
  auto asked = engine_requests();
  ASSERT_FALSE(asked.empty());
  for (auto& r : asked)
    EXPECT_EQ(r["headers"].value("user-agent", "").rfind("curl/", 0), 0u) << r.dump();
  EXPECT_TRUE(records("engine-fetch").empty());
}

TEST_F(EngineE2ETest, TurnedAwayTheShellTakesTheEngineThroughTheCockpitPage) {
  devserver::set_engine_answer(server_.state(), "engine", "curl");
  ASSERT_NO_FATAL_FAILURE(start_portal());
  std::optional<fw::Json> filled;
  ASSERT_TRUE(wait_for([&] { return (filled = top_filled()).has_value(); }, kPage))
      << "the field was never filled";
  // The shell asked first and was refused; the cockpit page's own request
  // (WebKit's, from the cockpit origin) brought the engine.
  bool by_curl = false, by_page = false;
  for (auto& r : engine_requests()) {
    const std::string agent = r["headers"].value("user-agent", "");
    if (agent.rfind("curl/", 0) == 0) by_curl = true;
    if (agent.find("AppleWebKit") != std::string::npos) {
      by_page = true;
      EXPECT_EQ(r["headers"].value("accept", ""), "application/json");
    }
  }
  EXPECT_TRUE(by_curl);
  EXPECT_TRUE(by_page);
  // A bridge success writes no record; a loader that asked before the
  // cockpit page had its bridge finds it not ready, and only that.
  for (auto& r : records("engine-fetch")) EXPECT_EQ(text(r, "cause"), "notready") << r.dump();
}

TEST_F(EngineE2ETest, AnAnswerWithoutTheEngineShowsTheBannerInBothLanguages) {
  devserver::set_engine_answer(server_.state(), "nofiles");
  ASSERT_NO_FATAL_FAILURE(start_portal());
  // The tab's loaders have asked: the page is the portal's, so the watcher
  // evaluated next runs in it.
  ASSERT_TRUE(wait_for([&] { return !engine_requests().empty(); }, kPage)) << "no loader asked";
  ASSERT_TRUE(drop(
      "zav-carrier-eval-nationallife",
      "(function(){var t=setInterval(function(){var b=document.getElementById('zav-engine-banner');"
      "if(!b)return;clearInterval(t);fetch('/__test/report',{method:'POST',headers:{'Content-Type':"
      "'application/"
      "json'},body:JSON.stringify({kind:'engine-banner',cause:b.getAttribute('data-cause'),"
      "text:b.textContent})});},200);})();"));
  std::optional<fw::Json> banner;
  ASSERT_TRUE(wait_for([&] { return (banner = report("engine-banner")).has_value(); }, kPage))
      << "no banner";
  EXPECT_EQ(text(*banner, "cause"), "service");
  const std::string words = text(*banner, "text");
  EXPECT_NE(words.find("the fill service returned an unexpected response."), std::string::npos)
      << words;
  EXPECT_NE(words.find("not National Life."), std::string::npos) << words;
  EXPECT_NE(words.find("devolvió una respuesta inesperada."), std::string::npos) << words;
  EXPECT_FALSE(top_filled());
}

}  // namespace
}  // namespace e2e
