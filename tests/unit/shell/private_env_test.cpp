// The tests' own environment: every folder the shell chooses under it lies
// below the test's folder, and every carrier's home is on the test's server.

#include "support/private_env.h"
#include "base/folders.h"
#include "dock/labels.h"
#include "dock/services/carriers.h"
#include "framework/env.h"
#include "support/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;

// Builds private environments in a temporary folder, puts them in force with ScopedEnv and checks
// what the shell's own lookups then return: folders, carrier addresses, and the variable list for
// a launched shell. Paths are compared as text, component by component: /t/ab is not below /t/a,
// since its relative form starts with "..", while the root itself counts as below.
bool below(const fs::path& p, const fs::path& root) {
  const auto rel = p.lexically_normal().lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

TEST(PrivateEnv, EveryFolderTheShellChoosesLiesBelowTheTestsFolder) {
  // With named folders the two ZAV_ variables decide; without them the shell must find its way
  // through the XDG folders alone.
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "named folders" : "the folders a user gets");
    test_support::TempDir tmp("zav-private");
    const test_support::PrivateFolders at{tmp.path()};
    const auto vars = test_support::make_private_env(tmp.path(), {.named_folders = named});
    fw::ScopedEnv env(vars);
    for (const auto& [name, value] : vars)
      EXPECT_TRUE(below(value, tmp.path())) << name << "=" << value;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                             "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"}) {
      // An assertion, because vars.at() on the next line throws when the name is missing.
      ASSERT_TRUE(vars.contains(name)) << name;
      EXPECT_TRUE(fs::is_directory(vars.at(name))) << name << " is made";
    }
    EXPECT_EQ(vars.contains("ZAV_APP_DATA_DIR"), named);
    EXPECT_EQ(vars.contains("ZAV_EVIDENCE_DIR"), named);
    const auto data = base::app_data_dir();
    ASSERT_TRUE(data);
    // The != works as an exclusive or: named folders must lead away from home's .local/share, and
    // their absence must lead into it.
    EXPECT_TRUE(below(*data, at.home() / ".local/share") != named) << *data;
    EXPECT_TRUE(below(*data, tmp.path())) << *data;
    EXPECT_TRUE(below(base::evidence_dir_for(std::nullopt), tmp.path()));
    EXPECT_TRUE(below(base::temp_dir(), tmp.path()));
    EXPECT_TRUE(below(base::mac_log_dir(at.home()), tmp.path()));
    struct stat st {};
    ASSERT_EQ(::stat(at.run().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U) << "only its owner may enter the runtime folder";
  }
}

TEST(PrivateEnv, EveryCarriersHomeIsOnTheTestsServer) {
  test_support::TempDir tmp("zav-private");
  const std::string portals = "http://127.0.0.1:4100/portal/";
  fw::ScopedEnv env(test_support::make_private_env(tmp.path(), {.carrier_portals = portals}));
  for (const auto& row : dock::CARRIERS)
    EXPECT_EQ(dock::carrier_home_url(row.id), portals + std::string(row.id) + "/home") << row.id;
}

TEST(PrivateEnv, ALaunchedShellGetsTheFoldersAndTheLastWordIsTheTests) {
  test_support::TempDir tmp("zav-private");
  auto vars = test_support::make_private_env(tmp.path());
  // A launched shell gets the runner's real environment, not the test's own.
  ::setenv("WEBKIT_TEST_SWITCH", "on", 1);
  const auto lines = test_support::launch_env(
      vars, {{"ZAV_UPDATE", "1"}, {"HOME", "/elsewhere"}, {"PATH", "/only/here"}});
  ::unsetenv("WEBKIT_TEST_SWITCH");
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("XDG_STATE_HOME=" + vars.at("XDG_STATE_HOME")));
  EXPECT_TRUE(has("LANG=C.UTF-8"));
  EXPECT_TRUE(has("WEBKIT_TEST_SWITCH=on"));
  EXPECT_TRUE(has("ZAV_UPDATE=1"));
  EXPECT_TRUE(has("HOME=/elsewhere"));
  EXPECT_TRUE(has("PATH=/only/here")) << "over the runner's own";
  // HOME is in both the private set and the extras. The overridden entry must be gone, since with
  // two of them the reader would decide which one counts.
  EXPECT_FALSE(has("HOME=" + vars.at("HOME")));
}

}  // namespace
