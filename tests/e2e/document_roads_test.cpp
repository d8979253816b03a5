// Both document roads end to end: a portal page of the carrier asks for the
// road, the hidden companion walks the devserver's stand-ins of the vendor
// pages and the PDF lands on the devserver's shelf.

#include "devserver/routes_portal.h"
#include "dock_e2e.h"
#include "framework/ascii.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

std::string encoded(const std::string& s) {
  std::string out;
  const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (fw::ascii::is_alnum(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class DocumentRoadE2ETest : public DockE2ETest {
 protected:
  // The Mutual of Omaha portal's hosts on loopback, in place of F&G's.
  std::map<std::string, std::string> moo_hosts() {
    const fs::path hosts = dir() / "moo-hosts.json";
    std::ofstream(hosts) << R"({"moo_domain": "localhost", "firelight_domain": "127.0.0.1"})";
    return {{"ZAV_DOCK_HOSTS_FILE", hosts.string()}};
  }
  // Opens the carrier, sends its portal tab to the road's start page and
  // waits for the road's final status. A failed start is a fatal failure of
  // the caller's: call it under ASSERT_NO_FATAL_FAILURE.
  fw::Json run_road(const std::string& carrier, const std::string& type, const std::string& url,
                    std::map<std::string, std::string> extra = {}) {
    // Nothing opens at start (a remembered Mutual of Omaha is not reopened),
    // and the carrier's tab opens right on the page that asks for the road.
    fs::create_directories(data_folder());
    std::ofstream(data_folder() / "dock-active") << "moo";
    const std::string page = std::string(kServer) + "/docroad/start?type=" + type +
                             "&url=" + encoded(url) +
                             "&meta=" + encoded(R"({"job_id":"e2e-1","client":"c-7"})");
    extra.emplace("ZAV_FILL_TEST_URL", page);
    start(extra);
    if (HasFatalFailure()) return fw::Json();
    answer("carrier_open", {{"id", carrier}});
    std::optional<fw::Json> started;
    EXPECT_TRUE(wait_for([&] { return (started = report("road-start")).has_value(); }, kPage));
    if (started) {
      EXPECT_EQ((*started)["reply"].value("started", false), true)
          << started->dump() << " " << fw::Json(records("fgread2-road")).dump()
          << fw::Json(records("moo-docroad")).dump();
    }
    std::optional<fw::Json> status;
    EXPECT_TRUE(wait_for([&] { return (status = report("road-status")).has_value(); },
                         std::chrono::seconds(90)));
    return status ? (*status)["status"] : fw::Json();
  }
};

TEST_F(DocumentRoadE2ETest, FgRoadLandsTheOverlaysDownloadOnTheShelf) {
  fw::Json status;
  ASSERT_NO_FATAL_FAILURE(
      status = run_road("fg", "zav-fg-docroad",
                        std::string(kServer) + "/webforms/streampdf.aspx?mode=download&kind=pdf"));
  EXPECT_EQ(status.value("state", ""), "landed") << status.dump();
  EXPECT_EQ(status["outcome"]["story"].at(0)["answer"], "a real document landed");
  auto shelf = report("shelf");
  ASSERT_TRUE(shelf.has_value());
  EXPECT_EQ((*shelf)["pdf"], true);
  EXPECT_EQ((*shelf)["meta"]["job_id"], "e2e-1");
  EXPECT_EQ((*shelf)["type"], "application/pdf");
  // The companion's file was read and deleted.
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(state_dir() / "fgread2", ec) || !fs::exists(state_dir() / "fgread2"));
}

// The print chooses GTK's file printer by what it is, not by its name,
// which GTK translates: the capture prints under a non-English locale too.
class WinFlexPrintE2ETest : public DocumentRoadE2ETest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(WinFlexPrintE2ETest, WinFlexRoadPrintsTheDocumentPageOntoTheShelf) {
  auto env = moo_hosts();
  env["LANG"] = GetParam();
  env["LC_ALL"] = GetParam();
  fw::Json status;
  ASSERT_NO_FATAL_FAILURE(
      status = run_road("moo", "zav-moo-docroad",
                        std::string(kServer) + "/moo/wfw_imagefetch.aspx?kind=page", env));
  EXPECT_EQ(status.value("state", ""), "landed") << status.dump();
  const fw::Json& story = status["outcome"]["story"];
  ASSERT_EQ(story.size(), 2u) << story.dump();
  EXPECT_EQ(story[1]["step"], "render-capture");
  EXPECT_EQ(story[1]["answer"], "the rendered document was captured to a PDF") << story.dump();
  auto shelf = report("shelf");
  ASSERT_TRUE(shelf.has_value());
  EXPECT_EQ((*shelf)["pdf"], true);
  EXPECT_EQ((*shelf)["meta"]["client"], "c-7");
}

INSTANTIATE_TEST_SUITE_P(Locales, WinFlexPrintE2ETest, ::testing::Values("C.UTF-8", "es_ES.UTF-8"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(0, 5) == "C.UTF"
                                      ? std::string("English")
                                      : std::string("Spanish");
                         });

TEST_F(DocumentRoadE2ETest, WinFlexSigninPageBlocksTheRoad) {
  fw::Json status;
  ASSERT_NO_FATAL_FAILURE(
      status =
          run_road("moo", "zav-moo-docroad",
                   std::string(kServer) + "/moo/wfw_imagefetch.aspx?kind=redirect", moo_hosts()));
  EXPECT_EQ(status.value("state", ""), "refused") << status.dump();
  EXPECT_EQ(status["outcome"].value("blocker", ""), "login");
  EXPECT_FALSE(report("shelf").has_value());
}

// What WebKit reports of the companion's load decides the print: a 404 page
// of the vendor is refused by its status and never lands.
TEST_F(DocumentRoadE2ETest, WinFlexRoadNeverPrintsAnErrorPage) {
  fw::Json status;
  ASSERT_NO_FATAL_FAILURE(
      status = run_road("moo", "zav-moo-docroad",
                        std::string(kServer) + "/moo/wfw_imagefetch.aspx?kind=404", moo_hosts()));
  EXPECT_EQ(status.value("state", ""), "refused") << status.dump();
  const fw::Json& story = status["outcome"]["story"];
  ASSERT_EQ(story.size(), 2u) << story.dump();
  EXPECT_EQ(story[1]["step"], "render-capture");
  EXPECT_EQ(story[1]["answer"],
            "the render could not be captured: the companion's page answered 404, not a document")
      << story.dump();
  EXPECT_FALSE(report("shelf").has_value());
}

}  // namespace
}  // namespace e2e
