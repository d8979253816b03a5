// The agent's own folders as the desktop names them: a Downloads folder
// named in user-dirs.dirs with shell escapes, and a runtime folder whose
// path is too long for a socket address, where a second launch must still
// find the running shell.

#include "dock_e2e.h"
#include "x11.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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

// A runtime folder of about 200 characters: a second launch in the same home
// is handed to the running shell, which brings its window forward, and ends;
// one window and one shell stay.
TEST_F(UserFoldersE2ETest, ASecondLaunchUnderALongRuntimePathLeavesOneShell) {
  const fs::path runtime = dir() / ("run-" + std::string(200 - dir().string().size() - 5, 'r'));
  fs::create_directories(runtime);
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  ASSERT_GE(runtime.string().size(), 200u);
  const std::map<std::string, std::string> extra = {{"XDG_RUNTIME_DIR", runtime.string()}};
  ASSERT_NE(launch("shell", extra), nullptr);
  ASSERT_TRUE(wait_for([&] { return has_window(kWindowTitle); }, kStartTimeout)) << "no window";
  // Later launches are taken from setup on, before the window is made.

  Child* second = launch("second", extra);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->wait_exit(std::chrono::seconds(20)))
      << "the second launch runs a shell of its own";
  EXPECT_EQ(second->exit_code(), std::optional<int>(0)) << second->describe();
  EXPECT_TRUE(
      wait_for([&] { return !records("single-instance").empty(); }, std::chrono::seconds(10)))
      << "the running shell never heard the second launch";
  EXPECT_EQ(records("single-instance").size(), 1u);
  EXPECT_EQ(windows_titled(kWindowTitle), 1);
  EXPECT_EQ(shell_processes().size(), 1u);
  EXPECT_TRUE(shell()->running());
  EXPECT_EQ(read_file(dir() / "shell.stderr").find("single-instance guard"), std::string::npos)
      << read_file(dir() / "shell.stderr");
}

}  // namespace
}  // namespace e2e
