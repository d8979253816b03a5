// The update roads of the real shell, installed by `cmake --install` into a
// prefix of the test's own, against an update host on TLS with a test CA, a
// minisign key pair and releases made at test time.
#include "framework/ascii.h"
#include "support/eventually.h"
#include "update_e2e.h"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

// The final 0.1.89 is newer than the running 0.1.89-11: it is taken, and the
// records name both by the short version. A prefix that is a link to its
// release folder (as a swap without the exchange leaves it) is swapped as a
// link, and the shell relaunches through it, not from the folder it left.
class StartupUpdateTest : public UpdateTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StartupUpdateTest, InstallsAndRelaunchesFromThePrefix) {
  const bool through_link = GetParam();
  const fs::path folder = prefix_.parent_path() / ".zav.release-E2e0a1";
  if (through_link) {
    fs::rename(prefix_, folder);
    fs::create_symlink(folder.filename(), prefix_);
  }
  const std::string archive = release("0.1.89");
  publish("0.1.89", archive, release_signature("0.1.89"));
  host_.state().set_switch("update_once", "1");
  ASSERT_NE(launch_installed(), nullptr);

  ASSERT_TRUE(wait_for([&] { return logged("relaunch").has_value(); }, 60s));
  // The relaunched shell checks again, finds nothing newer and loads the cockpit.
  ASSERT_TRUE(wait_for([&] { return launches() >= 2 && report("done").has_value(); }, 60s));

  auto found = logged("found");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (fw::Json{{"from", "0.1.89"}, {"stage", "found"}, {"to", "0.1.89"}}));
  auto relaunch = logged("relaunch");
  EXPECT_EQ(text(*relaunch, "how"), "exec");
  EXPECT_EQ(relaunch->value("launched", false), true);
  EXPECT_EQ(text(*relaunch, "path"), (prefix_ / "bin/zav-desktop").string());
  EXPECT_EQ(read_file(prefix_ / "share/zav-desktop/release.txt"), "0.1.89");
  EXPECT_TRUE(logged("current")) << "the new shell checked again";
  EXPECT_TRUE(shell()->running());
  EXPECT_EQ(fs::is_symlink(prefix_), through_link);
  EXPECT_FALSE(through_link && fs::exists(folder)) << "the old release folder stayed";
}

INSTANTIATE_TEST_SUITE_P(Prefixes, StartupUpdateTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Link" : "Folder"; });

// A refused update changes nothing: the prefix stays as installed, nothing
// lands beside it, and the shell goes on to its cockpit.
struct Refusal {
  const char* name;
  const char* stage;  // the record that tells it
  const char* error;  // a part of its error text ("" for none)
};

class RefusedUpdateTest : public UpdateTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedUpdateTest, LeavesThePrefixAndTheShellGoesOn) {
  const Refusal& c = GetParam();
  const std::string name = c.name;
  // Signed as 0.1.80 by the release step, offered as 0.1.99.
  const std::string built = name == "signed as older" ? "0.1.80" : "0.2.0";
  std::string archive = release(built);
  std::string signature = release_signature(built);
  std::string version = name == "signed as older" ? "0.1.99" : built;
  if (name == "bad signature") {
    signature = sign(keys_, archive + "tampered", version);
  } else if (name == "wrong key") {
    signature = sign(make_keys("other-key"), archive, version);
  } else if (name == "truncated archive") {
    archive.resize(archive.size() / 2);
  } else if (name == "dot-dot entry") {
    const fs::path tree = dir() / "dotdot-tree";
    fs::create_directories(tree);
    must({"tar", "--extract", "--gzip", "--file",
          (release_dir(built) / ("zav-desktop-" + built + ".tar.gz")).string(), "--directory",
          tree.string()});
    const fs::path out = dir() / "dotdot.tar.gz";
    must({"tar", "--create", "--use-compress-program", "gzip -1", "--absolute-names", "--file",
          out.string(), "--directory", tree.string(), "--transform",
          "s,^\\./share/zav-desktop/release.txt$,../escaped.txt,", "."});
    archive = read_file(out);
    signature = sign(keys_, archive, version);
  } else if (name == "older version") {
    version = "0.1.0";
  } else if (name == "shared prefix") {
    // Installed into a folder that another program uses too.
    std::ofstream(prefix_ / "bin/other-program") << "not ours";
  } else if (name == "prefix without a file list") {
    fs::remove(prefix_ / "share/zav-desktop/installed-files");
  }
  publish(version, archive, signature);
  const auto before = prefix_files();
  ASSERT_NE(launch_installed(), nullptr);
  ASSERT_TRUE(wait_for([&] { return logged(c.stage).has_value(); }, 60s))
      << "no \"" << c.stage << "\" record";
  ASSERT_TRUE(wait_for([&] { return report("done").has_value(); }, 60s))
      << "the cockpit never loaded";
  auto rec = *logged(c.stage);
  EXPECT_NE(text(rec, "error").find(c.error), std::string::npos) << rec;
  EXPECT_FALSE(logged("relaunch"));
  EXPECT_FALSE(logged("installed"));
  EXPECT_EQ(prefix_files(), before);
  EXPECT_FALSE(fs::exists(dir() / "opt" / "escaped.txt"));
  for (const auto& e : fs::directory_iterator(dir() / "opt"))
    EXPECT_EQ(e.path().filename(), "zav") << "left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Updates, RefusedUpdateTest,
    ::testing::Values(Refusal{"bad signature", "install-failed", "signature does not verify"},
                      Refusal{"wrong key", "install-failed", "signed with another key"},
                      Refusal{"truncated archive", "install-failed", "signature does not verify"},
                      Refusal{"dot-dot entry", "install-failed", "\"..\""},
                      Refusal{"older version", "current", ""},
                      Refusal{"signed as older", "install-failed",
                              "the release's signed version does not match its manifest"},
                      Refusal{"shared prefix", "install-failed",
                              "the installed prefix is shared with other programs"},
                      Refusal{"prefix without a file list", "install-failed",
                              "the installed prefix is shared with other programs"}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n)
        if (!fw::ascii::is_alnum(ch)) ch = '_';
      return n;
    });

// A shell killed in the middle of an install leaves a prefix that starts.
TEST_F(UpdateTest, AKillDuringTheInstallLeavesAShellThatStarts) {
  const std::string archive = release("0.2.0");
  publish("0.2.0", archive, release_signature("0.2.0"));
  Child* first = launch_installed();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(wait_for([&] { return logged("found").has_value(); }, 60s));
  // The kill lands at a random point of the install; the seed is printed
  // and taken from ZAV_E2E_KILL_SEED when set, so a failure can be run again.
  unsigned seed = static_cast<unsigned>(::getpid());
  if (const char* given = std::getenv("ZAV_E2E_KILL_SEED"); given && *given)
    seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
  std::mt19937 gen(seed);
  const auto delay = std::chrono::milliseconds(gen() % 400);
  std::cerr << "[e2e] kill seed " << seed << " (ZAV_E2E_KILL_SEED): kill after " << delay.count()
            << " ms\n";
  RecordProperty("kill_seed", std::to_string(seed));
  std::this_thread::sleep_for(delay);
  ::kill(-first->pid(), SIGKILL);
  ASSERT_TRUE(first->wait_exit(10s));

  // Nothing newer now: the next start only has to come up.
  host_.state().remove_file("updates/latest.json");
  const int before = launches();
  Child* second = launch_binary(prefix_ / "bin/zav-desktop", "second", update_env());
  ASSERT_NE(second, nullptr);
  bool up = false;
  test_support::eventually(
      [&] {
        if (!second->running()) return true;
        up = launches() > before && report("done");
        return up;
      },
      60s, 200ms);
  EXPECT_TRUE(up) << "the shell in the prefix did not start: " << second->describe();
  const std::string marker = read_file(prefix_ / "share/zav-desktop/release.txt");
  EXPECT_TRUE(marker.empty() || marker == "0.2.0") << "the old prefix or the new one, whole";
}

}  // namespace
}  // namespace e2e
