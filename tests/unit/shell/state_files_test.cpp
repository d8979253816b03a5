// The shell's state files hold window state and the carrier the agent last
// used: whatever the umask, the folders the shell makes for them and the
// files themselves are the user's alone.
#include "shell/geolog.h"

#include "framework/env.h"
#include "support/dock_internals.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(StateFiles, TheFoldersTheShellMakesAndItsFilesAreTheUsersAlone) {
  test_support::TempDir tmp("zav-state");
  const fs::path xdg = tmp.path() / "share";
  fw::ScopedEnv env(std::map<std::string, std::string>{{"XDG_DATA_HOME", xdg.string()}});
  const fs::path data = xdg / "com.orvanel.helmora.desktop.staging";
  struct Case {
    const char* file;
    std::function<void()> write;
  } cases[] = {
      {"geometry.log",
       [] {
         shell::append_geometry_record(fw::Json{{"event", "launch"}});
       }},
      {"dock-active", [] { dock::write_dock_active("fg"); }},
      {"zoom-level", [] { dock::save_zoom(1.2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(xdg);
    const mode_t old = ::umask(0);
    c.write();
    ::umask(old);
    EXPECT_EQ(mode_of(xdg), 0700u);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / c.file), 0600u);
    EXPECT_FALSE(fs::exists(data / (std::string(c.file) + ".part")));
  }
}

}  // namespace
