// The agent's own folders as the desktop names them: a Downloads folder
// named in user-dirs.dirs with shell escapes.

#include "dock_e2e.h"

#include <gtest/gtest.h>

#include <fstream>

namespace e2e {
namespace {

class UserFoldersE2ETest : public DockE2ETest {
 protected:
  std::optional<fw::Json> announced(const std::string& file) const {
    for (auto& r : reports_of("dock-download"))
      if (r["payload"].value("file", "") == file) return r["payload"];
    return std::nullopt;
  }
  int windows_titled(const std::string& title) const {
    auto all = windows();
    if (!all) return -1;
    return static_cast<int>(std::count_if(all->begin(), all->end(),
                                          [&](const XWindow& w) { return w.title == title; }));
  }
};

// xdg-user-dirs-update writes `My "DL" \x` as "$HOME/My \"DL\" \\x": the
// portal's download lands in that folder, the one the file manager shows,
// and no folder named with the escapes is made.
TEST_F(UserFoldersE2ETest, ADownloadLandsInTheFolderTheUserDirsFileNames) {
  const fs::path real = home() / "My \"DL\" \\x";
  fs::create_directories(real);
  std::ofstream(home() / ".config/user-dirs.dirs")
      << "# written by xdg-user-dirs-update\n"
         "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"DL\\\" \\\\x\"\n";
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(drop("zav-cockpit-eval",
                   "window.__SHELL__.event.listen('zav-dock-download',function(e){"
                   "fetch('/__test/report',{method:'POST',headers:{'Content-Type':'application/"
                   "json'},body:JSON.stringify({kind:'dock-download',payload:e.payload})});})"
                   ".then(function(){fetch('/__test/report',{method:'POST',headers:{'Content-"
                   "Type':'application/json'},body:JSON.stringify({kind:'dl-listening'})});});"));
  ASSERT_TRUE(
      wait_for([&] { return report("dl-listening").has_value(); }, std::chrono::seconds(10)));
  answer("carrier_open", {{"id", "nationallife"}});
  ASSERT_TRUE(wait_for([&] { return portal_reported("nationallife", "portal"); }, kPage));

  devserver::queue_portal_action("nationallife", "portal",
                                 {{"go", std::string(kServer) + "/dl/quote.pdf"}});
  std::optional<fw::Json> event;
  ASSERT_TRUE(wait_for([&] { return (event = announced("Quote Summary.pdf")).has_value(); }, kPage))
      << fw::Json(records("dock-download")).dump();
  EXPECT_EQ(text(*event, "path"), (real / "Quote Summary.pdf").string());
  EXPECT_TRUE(fs::is_regular_file(real / "Quote Summary.pdf"));
  EXPECT_FALSE(fs::exists(home() / "My \\\"DL\\\" \\\\x")) << "a folder named with the escapes";
  EXPECT_FALSE(fs::exists(home() / "Downloads"));
}

}  // namespace
}  // namespace e2e
