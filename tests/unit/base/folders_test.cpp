/*
 * Checks how the base library picks its folders from environment variables, the executable's path
 * and what is on disk, and how it reads a user-dirs file and compares paths. Most tests walk a
 * table: each row installs its own variables through a scoped guard, calls the function and
 * compares the exact result. The evidence tests share a fixture that lays out an installation in a
 * fresh temporary folder, so the folder beside the app is present when a test makes it. Results
 * depend on the variables in force at the call, so the guard has to be alive while the function
 * runs.
 */
#include "base/folders.h"

#include "evlog_fixture.h"
#include "framework/env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;
using base::app_data_dir;
using base::evidence_dir_for;
using base::mac_log_dir;

// Both suffixes start with a slash so they can be appended directly to a home such as "/h". Where
// the home is empty or already ends in a slash, the expected text has to go without it, hence
// kState.substr(1) further down.
const std::string kData = "/.local/share/com.orvanel.helmora.desktop.staging";
const std::string kState = "/.local/state/Zav Helmora Staging";

// The effective user id, not the real one, is the suffix expected on the fallback folder in the
// temporary directory.
std::string uid() { return std::to_string(::geteuid()); }

// The order is: the override, trimmed, if it is absolute and valid UTF-8; then an absolute
// XDG_DATA_HOME; then HOME exactly as set, blanks included. A value that fails its check is
// skipped and the next rule is tried, so "data/x" with HOME "/h" ends in the folder under /h.
TEST(AppDataDir, FirstRuleThatApplies) {
  struct Case {
    const char* what;
    Env env;
    // nullopt means no rule gave a folder, which differs from the relative path an empty HOME
    // yields.
    std::optional<std::string> want;
  } cases[] = {
      {"override trimmed", {{"ZAV_APP_DATA_DIR", " \t/tmp/x  "}, {"HOME", "/h"}}, "/tmp/x"},
      {"override trimmed of Unicode blanks",
       {{"ZAV_APP_DATA_DIR", "\xC2\xA0/tmp/y\xE2\x80\x83"}, {"HOME", "/h"}},
       "/tmp/y"},
      {"relative override ignored", {{"ZAV_APP_DATA_DIR", "data/x"}, {"HOME", "/h"}}, "/h" + kData},
      {"blank override ignored", {{"ZAV_APP_DATA_DIR", "   "}, {"HOME", "/h"}}, "/h" + kData},
      {"invalid UTF-8 override ignored",
       {{"ZAV_APP_DATA_DIR", "/tmp/\xff"}, {"HOME", "/h"}},
       "/h" + kData},
      {"override beats XDG", {{"ZAV_APP_DATA_DIR", "/o"}, {"XDG_DATA_HOME", "/x"}}, "/o"},
      {"XDG data folder",
       {{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/h"}},
       "/xdg/com.orvanel.helmora.desktop.staging"},
      {"XDG data folder without HOME",
       {{"XDG_DATA_HOME", "/xdg"}},
       "/xdg/com.orvanel.helmora.desktop.staging"},
      {"relative XDG ignored", {{"XDG_DATA_HOME", "xdg"}, {"HOME", "/h"}}, "/h" + kData},
      {"empty XDG ignored", {{"XDG_DATA_HOME", ""}, {"HOME", "/h"}}, "/h" + kData},
      {"HOME untrimmed", {{"HOME", " /h "}}, " /h " + kData},
      {"empty HOME gives a relative path",
       {{"HOME", ""}},
       ".local/share/com.orvanel.helmora.desktop.staging"},
      {"nothing set", {}, std::nullopt},
      {"only a relative override", {{"ZAV_APP_DATA_DIR", "rel"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made inside the loop so each row has its own variables. The "nothing set" row gives nullopt
    // only if no HOME from the process or an earlier row shows through.
    fw::ScopedEnv env(c.env);
    auto got = base::app_data_dir();
    // Stops the test on a mismatch, so *c.want below is read only when it holds a value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->string(), *c.want);
    }
  }
}

// The home comes in as an argument here. An absolute XDG_STATE_HOME replaces home plus
// .local/state, and a relative one is ignored.
TEST(MacLogDir, StateFolderOfTheProduct) {
  {
    fw::ScopedEnv env(Env{});
    EXPECT_EQ(base::mac_log_dir("/home/u").string(), "/home/u" + kState);
    // Joining to "/home/u/" adds no second separator, so the expected string drops the slash that
    // kState begins with.
    EXPECT_EQ(base::mac_log_dir("/home/u/").string(), "/home/u/" + kState.substr(1));
  }
  {
    fw::ScopedEnv env(Env{{"XDG_STATE_HOME", "/st"}});
    EXPECT_EQ(base::mac_log_dir("/home/u").string(), "/st/Zav Helmora Staging");
  }
  {
    fw::ScopedEnv env(Env{{"XDG_STATE_HOME", "st"}});
    EXPECT_EQ(base::mac_log_dir("/home/u").string(), "/home/u" + kState);
  }
}

// A fake installation: <root>/prefix/bin/zav-desktop, optionally with
// <root>/evidence beside the prefix.
class EvidenceDir : public ::testing::Test {
 protected:
  // This program is never created. Going up from it by name passes bin and prefix and reaches the
  // temporary root, where "evidence" is looked for.
  fs::path exe() const { return tmp_.path() / "prefix/bin/zav-desktop"; }
  fs::path beside() const { return tmp_.path() / "evidence"; }
  void make_beside() { fs::create_directories(beside()); }
  shell_test::TempDir tmp_;
};

// With nothing beside the app, the order is the override, then the temporary folder if logging
// there is switched off or HOME is unset, then the state folder. XDG_STATE_HOME does not make up
// for a missing HOME: that row still lands in /tt.
TEST_F(EvidenceDir, RulesWithoutAFolderBesideTheApp) {
  struct Case {
    const char* what;
    Env env;
    // Kept as a string because comparing paths would hide differences in separators.
    std::string want;
  } cases[] = {
      {"override as set, trailing blank kept",
       {{"ZAV_EVIDENCE_DIR", "/e/x "}, {"HOME", "/h"}},
       "/e/x "},
      {"relative override", {{"ZAV_EVIDENCE_DIR", "rel/x"}, {"HOME", "/h"}}, "rel/x"},
      {"blank override ignored", {{"ZAV_EVIDENCE_DIR", " \t "}, {"HOME", "/h"}}, "/h" + kState},
      {"HOME only", {{"HOME", "/h"}}, "/h" + kState},
      {"XDG state folder", {{"HOME", "/h"}, {"XDG_STATE_HOME", "/st"}}, "/st/Zav Helmora Staging"},
      {"log folder off",
       {{"ZAV_MACLOG1_OFF", "1"}, {"HOME", "/h"}, {"TMPDIR", "/tt"}},
       "/tt/zav-evidence-" + uid()},
      {"log folder off needs exactly 1",
       {{"ZAV_MACLOG1_OFF", "1 "}, {"HOME", "/h"}},
       "/h" + kState},
      {"no HOME", {{"TMPDIR", "/tt"}, {"XDG_STATE_HOME", "/st"}}, "/tt/zav-evidence-" + uid()},
      {"no HOME, no TMPDIR", {}, "/tmp/zav-evidence-" + uid()},
      {"empty HOME counts as set", {{"HOME", ""}}, kState.substr(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fw::ScopedEnv env(c.env);
    // No test folder was made, so a known executable and an unknown one must give the same answer.
    EXPECT_EQ(base::evidence_dir_for(exe()).string(), c.want);
    EXPECT_EQ(base::evidence_dir_for(std::nullopt).string(), c.want);
  }
}

TEST_F(EvidenceDir, FolderBesideTheAppWinsOverEverythingButTheOverride) {
  make_beside();
  {
    fw::ScopedEnv env(Env{{"HOME", "/h"}});
    EXPECT_EQ(base::evidence_dir_for(exe()), beside());
  }
  {
    fw::ScopedEnv env(Env{{"HOME", "/h"}, {"ZAV_MACLOG1_OFF", "1"}});
    EXPECT_EQ(base::evidence_dir_for(exe()), beside());
    // Without an executable path there is no "beside" to look at, so the off switch takes effect
    // and, with no TMPDIR, /tmp is used.
    EXPECT_EQ(base::evidence_dir_for(std::nullopt).string(), "/tmp/zav-evidence-" + uid());
  }
  {
    fw::ScopedEnv env(Env{});
    EXPECT_EQ(base::evidence_dir_for(exe()), beside());
  }
  {
    fw::ScopedEnv env(Env{{"ZAV_EVIDENCE_DIR", "/o"}});
    EXPECT_EQ(base::evidence_dir_for(exe()).string(), "/o");
  }
}

TEST_F(EvidenceDir, FolderBesideTheAppMustBeAFolder) {
  fw::ScopedEnv env(Env{{"HOME", "/h"}});
  // Something exists under the right name but is a regular file, so the search moves on to HOME.
  shell_test::write_text(beside(), "not a folder");
  EXPECT_EQ(base::evidence_dir_for(exe()).string(), "/h" + kState);

  // A link to a folder counts: links are followed.
  fs::remove(beside());
  fs::create_directories(tmp_.path() / "elsewhere");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", beside());
  EXPECT_EQ(base::evidence_dir_for(exe()), beside());
}

// Another user must not be able to read, fill or replace the log there.
TEST_F(EvidenceDir, FolderBesideTheAppCountsOnlyWhenOursAndClosedToWriters) {
  fw::ScopedEnv env(Env{{"HOME", "/h"}});
  make_beside();
  struct Case {
    const char* what;
    mode_t mode;
    // When false, the chown below names the current user and changes nothing. When true, it hands
    // the folder to id 65534, and the row is skipped if the system refuses.
    bool other_owner;
    bool used;
  } cases[] = {
      {"ours, 0755", 0755, false, true},       {"ours, 0700", 0700, false, true},
      {"writable by all", 0777, false, false}, {"writable by the group", 0775, false, false},
      {"another user's", 0755, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set explicitly because the mode of a newly made folder depends on the umask, and each row
    // needs its exact bits.
    ASSERT_EQ(::chmod(beside().c_str(), c.mode), 0);
    // Only a privileged run can give the folder away.
    if (::chown(beside().c_str(), c.other_owner ? 65534 : ::geteuid(), static_cast<gid_t>(-1)) != 0)
      continue;
    EXPECT_EQ(base::evidence_dir_for(exe()), c.used ? beside() : fs::path("/h" + kState));
  }
}

TEST_F(EvidenceDir, LevelsAreCountedOnTheExecutablePath) {
  fw::ScopedEnv env(Env{{"HOME", "/h"}});
  make_beside();
  // Too short to go up three levels.
  EXPECT_EQ(base::evidence_dir_for(fs::path("bin/app")).string(), "/h" + kState);
  // Repeated separators are not levels.
  const std::string doubled = tmp_.path().string() + "//prefix//bin//zav-desktop";
  // Compared as paths, so doubled separators left in the result do not matter; only the level
  // count is under test.
  EXPECT_EQ(base::evidence_dir_for(fs::path(doubled)), beside());
  // One level deeper lands beside a different folder.
  EXPECT_EQ(base::evidence_dir_for(tmp_.path() / "a/prefix/bin/zav-desktop").string(),
            "/h" + kState);
}

// Both calls run in one process with the same variables, and only the disk changes between them. A
// remembered first answer would also leak from one test into the next.
TEST_F(EvidenceDir, NotCached) {
  fw::ScopedEnv env(Env{{"HOME", "/h"}});
  EXPECT_EQ(base::evidence_dir_for(exe()).string(), "/h" + kState);
  make_beside();
  EXPECT_EQ(base::evidence_dir_for(exe()), beside());
}

TEST(SelfExePath, NamesThisTestProgram) {
  auto exe = base::self_exe_path();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(fs::is_regular_file(*exe));
  // Tied to the name of the test binary: renaming that target means changing this string.
  EXPECT_EQ(exe->filename(), "zav_base_tests");
}

// user-dirs.dirs holds shell-quoted values (xdg-user-dirs-update writes
// them, xdg-user-dir reads them back by sourcing the file): the folder is
// the one the shell would give, escapes undone.
TEST(UserDirIn, ReadsTheFileAsTheShellDoes) {
  const std::string home = "/home/u";
  struct Case {
    const char* what;
    // Escaped twice, once for C++ and once for the shell. In the first row the file holds
    // "$HOME/My \"DL\" \\x" with its outer quotes, and the folder is /home/u/My "DL" \x.
    std::string text;
    // nullopt covers a missing key as well as an unusable value. A last assignment of plain $HOME
    // gives nullopt even when an earlier line named a good folder.
    std::optional<std::string> want;
  } cases[] = {
      {"escaped quotes and backslash", "XDG_DOWNLOAD_DIR=\"$HOME/My \\\"DL\\\" \\\\x\"\n",
       "/home/u/My \"DL\" \\x"},
      {"escaped dollar and backquote", "XDG_DOWNLOAD_DIR=\"$HOME/a\\$b\\`c\"\n", "/home/u/a$b`c"},
      {"other backslashes stay", "XDG_DOWNLOAD_DIR=\"$HOME/keep\\q\\ n\"\n", "/home/u/keep\\q\\ n"},
      {"escaped newline joins", "XDG_DOWNLOAD_DIR=\"$HOME/a\\\nb\"\n", "/home/u/ab"},
      {"absolute, escaped", "XDG_DOWNLOAD_DIR=\"/srv/dl \\\"x\\\"\"\n", "/srv/dl \"x\""},
      {"marks and CJK", "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements 下载\"\n",
       "/home/u/Téléchargements 下载"},
      {"the last assignment wins",
       "XDG_DOWNLOAD_DIR=\"$HOME/old\"\nXDG_DOWNLOAD_DIR=\"$HOME/new\"\n", "/home/u/new"},
      {"indented, a comment with quotes after",
       "# \"x\"\n  XDG_DOWNLOAD_DIR=\"$HOME/D\" # was \"E\"\n", "/home/u/D"},
      {"other keys and comments", "#XDG_DOWNLOAD_DIR=\"$HOME/no\"\nXDG_DOWNLOAD_DIRS=\"/no\"\n",
       std::nullopt},
      {"an escaped $HOME is no home", "XDG_DOWNLOAD_DIR=\"\\$HOME/x\"\n", std::nullopt},
      {"$HOME alone is switched off", "XDG_DOWNLOAD_DIR=\"$HOME/x\"\nXDG_DOWNLOAD_DIR=\"$HOME\"\n",
       std::nullopt},
      {"relative", "XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
      {"unclosed quote", "XDG_DOWNLOAD_DIR=\"$HOME/open\n", std::nullopt},
      {"no newline at the end", "XDG_DOWNLOAD_DIR=\"$HOME/end\"", "/home/u/end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The key must match whole: the row with XDG_DOWNLOAD_DIRS finds nothing.
    auto got = base::user_dir_in(c.text, "XDG_DOWNLOAD_DIR", home);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? got->string() : "none");
    if (got) {
      EXPECT_EQ(got->string(), *c.want);
    }
  }
}

TEST(DownloadsFolder, IsTheFolderTheUserDirsFileNames) {
  shell_test::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  fs::create_directories(home / "conf");
  // The stream is a temporary, closed at the end of this statement, so the text is in the file
  // before the first lookup reads it.
  std::ofstream(home / "conf/user-dirs.dirs")
      << "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"$HOME/My \\\"DL\\\" \\\\x\"\n";
  {
    // HOME is left out, so $HOME in the file has to be filled in from the argument. The named
    // folder is never created; the answer does not depend on its existence.
    fw::ScopedEnv env(Env{{"XDG_CONFIG_HOME", (home / "conf").string()}});
    EXPECT_EQ(base::downloads_folder(home), home / "My \"DL\" \\x");
  }
  {
    // No file: the home's Downloads.
    fw::ScopedEnv env(Env{{"XDG_CONFIG_HOME", (home / "none").string()}});
    EXPECT_EQ(base::downloads_folder(home), home / "Downloads");
  }
}

// Compares the written components without resolving them: "." in the middle is dropped but a
// leading one counts, ".." is not folded ("/a/b/.." is not "/a"), and letter case matters.
TEST(SameComponents, IgnoresRepeatedAndTrailingSeparators) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/a/b", "/a/b", true},      {"/a//b/", "/a/b", true}, {"//a/./b", "/a/b", true},
      {"/a/b", "a/b", false},      {"/a/b", "/a/bc", false}, {"/a/b/..", "/a", false},
      {"./a", "a", false},         {"a/./b", "a/b", true},   {"/", "//", true},
      {"/a b/c", "/a b/c/", true}, {"/A/b", "/a/b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(base::same_components(c.a, c.b), c.same);
    // Asked again with the arguments swapped, since the answer must not depend on their order.
    EXPECT_EQ(base::same_components(c.b, c.a), c.same);
  }
}

}  // namespace
