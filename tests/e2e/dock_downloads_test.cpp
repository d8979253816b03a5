// Portal downloads end to end: a download the portal page starts lands in
// the test HOME's Downloads folder under its readable name, a PDF opens in
// the carrier's document tab and is announced to the cockpit, and a saved
// page is never opened, so its script never runs.

#include "devserver/routes_portal.h"
#include "dock_e2e.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

namespace e2e {
namespace {

class DockDownloadsE2ETest : public DockE2ETest {
 protected:
  // The shell started, the cockpit listening for downloads and the National
  // Life portal page shown.
  void start_on_portal() {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(listen_for_downloads());
    answer("carrier_open", {{"id", "nationallife"}});
    ASSERT_TRUE(wait_for([&] { return portal_reported("nationallife", "portal"); }, kPage))
        << "no portal page";
  }
  void listen_for_downloads() {
    // A report sent while the test has killed the network process fails:
    // it is sent again until one goes through.
    ASSERT_TRUE(
        drop("zav-cockpit-eval",
             "(function(){function send(body,left){fetch('/__test/report',{method:'POST',"
             "headers:{'Content-Type':'application/json'},body:JSON.stringify(body)})"
             ".catch(function(){if(left>0)setTimeout(function(){send(body,left-1);},200);});}"
             "window.__SHELL__.event.listen('zav-dock-download',function(e){"
             "send({kind:'dock-download',payload:e.payload},100);})"
             ".then(function(){send({kind:'dl-listening'},100);});})();"));
    ASSERT_TRUE(
        wait_for([&] { return report("dl-listening").has_value(); }, std::chrono::seconds(10)));
  }
  std::optional<fw::Json> announced(const std::string& file) const {
    for (auto& r : reports_of("dock-download"))
      if (r["payload"].value("file", "") == file) return r["payload"];
    return std::nullopt;
  }
  // Whether the window holds a webview of that label (the geometry command).
  bool has_webview(const std::string& label) {
    fw::Json g = answer("window_geometry", fw::Json::object());
    for (const auto& v : g.value("webviews", fw::Json::array()))
      if (v.value("label", "") == label) return true;
    return false;
  }
  // The pids of WebKit's network processes among the shell's children.
  std::vector<pid_t> network_processes() const {
    std::vector<pid_t> found;
    const auto shells = shell_processes();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // "pid (comm) state ppid ...": the name may hold blanks, so read after its ")".
      const std::string stat = read_file(entry.path() / "stat");
      const auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      const bool ours = std::find(shells.begin(), shells.end(), parent) != shells.end();
      if (ours && stat.substr(open + 1, close - open - 1).starts_with("WebKitNetwork"))
        found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
  }
};

TEST_F(DockDownloadsE2ETest, APdfLandsAndOpensWhileAPageIsOnlySaved) {
  ASSERT_NO_FATAL_FAILURE(start_on_portal());

  devserver::queue_portal_action("nationallife", "portal",
                                 {{"go", std::string(kServer) + "/dl/quote.pdf"}});
  const fs::path pdf = home() / "Downloads" / "Quote Summary.pdf";
  std::optional<fw::Json> event;
  ASSERT_TRUE(wait_for([&] { return (event = announced("Quote Summary.pdf")).has_value(); }, kPage))
      << fw::Json(records("dock-download")).dump();
  EXPECT_EQ(*event, (fw::Json{{"carrier", "nationallife"},
                              {"file", "Quote Summary.pdf"},
                              {"ok", true},
                              {"path", pdf.string()},
                              {"signed", nullptr}}));
  EXPECT_TRUE(read_file(pdf).starts_with("%PDF-"));
  // Only the finished PDF opens the carrier's document tab.
  EXPECT_TRUE(
      wait_for([&] { return has_webview("carrier_nationallife:doc"); }, std::chrono::seconds(20)))
      << "the document tab never opened the PDF";

  // A saved page (from another carrier, whose portal page takes its own
  // action): on disk, announced, and never opened anywhere.
  answer("carrier_open", {{"id", "ib"}});
  ASSERT_TRUE(wait_for([&] { return portal_reported("ib", "portal"); }, kPage)) << "no portal page";
  devserver::queue_portal_action("ib", "portal", {{"go", std::string(kServer) + "/dl/page.html"}});
  ASSERT_TRUE(wait_for([&] { return announced("Saved Page.html").has_value(); }, kPage))
      << fw::Json(records("dock-download")).dump();
  EXPECT_NE(read_file(home() / "Downloads" / "Saved Page.html").find("/dl/beacon"),
            std::string::npos);
  // Then a PDF from the same portal: once it shows in the document tab, a
  // page opened or run before it would have left its mark.
  devserver::queue_portal_action("ib", "portal", {{"go", std::string(kServer) + "/dl/quote.pdf"}});
  ASSERT_TRUE(drop("zav-carrier-eval-ib", "location.reload();"));  // the next load asks for it
  ASSERT_TRUE(wait_for([&] { return has_webview("carrier_ib:doc"); }, std::chrono::seconds(30)))
      << "the document tab never opened the PDF";
  std::vector<std::string> opened;
  for (const auto& r : records("dock-created"))
    if (text(r, "carrier") == "ib" && text(r, "tab") == "doc") opened.push_back(text(r, "url"));
  ASSERT_EQ(opened.size(), 1u) << fw::Json(opened).dump();
  EXPECT_TRUE(opened[0].ends_with(".pdf")) << "a page opened in the document tab: " << opened[0];
  EXPECT_TRUE(reports_of("dl-beacon").empty()) << "the saved page ran";
}

// A portal name longer than a file name may be lands under its cut name,
// with room left for the name WebKit writes the download under first.
TEST_F(DockDownloadsE2ETest, AThreeHundredByteNameLandsUnderItsCutName) {
  ASSERT_NO_FATAL_FAILURE(start_on_portal());
  devserver::queue_portal_action("nationallife", "portal",
                                 {{"go", std::string(kServer) + "/dl/long.pdf?bytes=300"}});
  std::string stem = "Long Quote Summary ";
  stem.resize(244 - 4, 'q');
  const std::string cut = stem + ".pdf";
  std::optional<fw::Json> event;
  ASSERT_TRUE(wait_for([&] { return (event = announced(cut)).has_value(); }, kPage))
      << fw::Json(records("dock-download")).dump();
  EXPECT_EQ((*event)["ok"], true) << event->dump();
  EXPECT_TRUE(read_file(home() / "Downloads" / cut).starts_with("%PDF-"));
}

// The network process dies while a portal download is on its way: the
// download is a failed one, told to the log and to the cockpit, and nothing
// of it stays in the Downloads folder.
TEST_F(DockDownloadsE2ETest, ADownloadWhoseNetworkProcessDiesFailsAndLeavesNothing) {
  ASSERT_NO_FATAL_FAILURE(start_on_portal());
  devserver::queue_portal_action("nationallife", "portal",
                                 {{"go", std::string(kServer) + "/dl/slow.pdf?ms=120000"}});
  const fs::path downloads = home() / "Downloads";
  ASSERT_TRUE(wait_for([&] { return fs::exists(downloads / "slow.pdf.wkdownload"); }, kPage))
      << "the download never started: " << fw::Json(records("dock-download")).dump();
  const auto network = network_processes();
  ASSERT_FALSE(network.empty()) << "no network process among the shell's children";
  for (pid_t pid : network) ASSERT_EQ(::kill(pid, SIGKILL), 0) << pid;

  auto failed = [&] {
    for (const auto& r : records("dock-download"))
      if (text(r, "action") == "failed") return true;
    return false;
  };
  EXPECT_TRUE(wait_for(failed, kPage))
      << "no failed record: " << fw::Json(records("dock-download")).dump();
  auto told = [&] {
    for (auto& r : reports_of("dock-download"))
      if (r["payload"] == fw::Json{{"carrier", "nationallife"}, {"ok", false}}) return true;
    return false;
  };
  EXPECT_TRUE(wait_for(told, kPage)) << "the cockpit never heard of the failure";
  auto left = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(downloads, ec))
      names.push_back(e.path().filename().string());
    return names;
  };
  EXPECT_TRUE(wait_for([&] { return left().empty(); }, kPage))
      << "left in Downloads: " << fw::Json(left()).dump();
}

}  // namespace
}  // namespace e2e
