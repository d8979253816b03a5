// Signatures, unpacking and the swap of the installed prefix: the doors a
// downloaded update passes before anything outside its staging folder
// changes.
#include "support/files.h"
#include "update_kit.h"
#include "updates/client.h"
#include "updates/minisign.h"
#include "updates/swap.h"
#include "updates/unpack.h"

#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <map>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using update_kit::Entry;
using update_kit::KeyPair;

class TempDir : public test_support::TempDir {
 public:
  TempDir() : test_support::TempDir("zav-updates") {}
};

// The files of a folder, by relative path, with their contents ("->target"
// for a link, "/" for a folder).
std::map<std::string, std::string> tree_of(const fs::path& root) {
  // Maps are keyed by path relative to root, so trees in different places compare equal. Modes are
  // not recorded: two trees that differ only in permissions look the same here.
  std::map<std::string, std::string> out;
  // A missing root sets ec and gives the end iterator instead of throwing, so the result is an
  // empty map.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = it->path().lexically_relative(root).string();
    // The link test comes first because is_directory follows links: a link to a folder would
    // otherwise be recorded as "/". The walk itself does not descend into linked folders, though a
    // root that is a link is followed.
    if (it->is_symlink())
      out[rel] = "->" + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "/";
    else
      out[rel] = test_support::slurp(it->path());
  }
  return out;
}

// The key pairs are made once for the suite and shared through static pointers; the tests only
// sign with them and parse the public half, so their order does not matter.
class SignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first, since both key pairs are made under it; teardown deletes it last.
    dir_ = new TempDir();
    ours_ = new KeyPair(KeyPair::make(dir_->path() / "ours"));
    theirs_ = new KeyPair(KeyPair::make(dir_->path() / "theirs"));
  }
  static void TearDownTestSuite() {
    delete ours_;
    delete theirs_;
    delete dir_;
  }
  static updates::PublicKey key() {
    auto k = updates::parse_public_key(ours_->pubkey_b64);
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The streamed
    // error is evaluated only when the check fails, so a good key never has its error read.
    EXPECT_TRUE(k) << k.error();
    return k ? *k : updates::PublicKey{};
  }
  static TempDir* dir_;
  static KeyPair* ours_;
  static KeyPair* theirs_;
};
TempDir* SignatureTest::dir_ = nullptr;
KeyPair* SignatureTest::ours_ = nullptr;
KeyPair* SignatureTest::theirs_ = nullptr;

TEST_F(SignatureTest, OurSignatureVerifiesInBothForms) {
  const std::string data = update_kit::tar_gz(update_kit::release_tree("0.2.0"));
  EXPECT_TRUE(updates::verify_signature(key(), data, ours_->sign(data, "0.2.0")));
  EXPECT_TRUE(updates::verify_signature(key(), data, ours_->sign(data, "0.2.0", /*legacy=*/true)));
}

TEST_F(SignatureTest, RefusesWhatIsNotOurs) {
  const std::string data = update_kit::tar_gz(update_kit::release_tree("0.2.0"));
  const std::string good = ours_->sign(data, "0.2.0");
  std::string flipped = data;
  // Flips the lowest bit of the middle byte and leaves the length alone; the truncated case covers
  // a changed length.
  flipped[flipped.size() / 2] ^= 1;
  std::string other_comment = good;
  // 13 is the length of "version:0.2.0" and of its replacement, so the rest of the signature text
  // stays as it was. If the text were not found, replace would throw rather than let the case run
  // on an unchanged signature.
  other_comment.replace(other_comment.find("version:0.2.0"), 13, "version:0.9.0");
  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    const char* error;
  };
  // The exact error is part of each case, which pins the stage that refuses: a signature by the
  // other key must be reported as such, not as a failed verification of the data.
  const Case cases[] = {
      {"one bit changed", flipped, good, "the archive's signature does not verify"},
      {"truncated", data.substr(0, data.size() / 2), good,
       "the archive's signature does not verify"},
      {"another key", data, theirs_->sign(data, "0.2.0"), "the archive is signed with another key"},
      {"trusted comment changed", data, other_comment,
       "the signature's trusted comment does not verify"},
      {"no signature", data, "", "the signature file is incomplete"},
      {"garbage", data, "untrusted comment: x\n%%%\ntrusted comment: x\n%%%\n",
       "the signature line is malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = updates::verify_signature(key(), c.data, c.signature);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

// The version is vouched for by the signature, not by the manifest beside
// it: an old signed archive cannot be offered as a newer release.
TEST_F(SignatureTest, TheSignedVersionMustBeTheManifests) {
  // The archived tree says 0.1.80 in every case, yet the first two rows are accepted as 0.1.99:
  // the comparison is between the signed comment and the manifest, not with the archive's content.
  const std::string data = update_kit::tar_gz(update_kit::release_tree("0.1.80"));
  struct Case {
    const char* name;
    std::string comment;
    const char* manifest_version;
    bool accepted;
  };
  const Case cases[] = {
      {"as the release step signs", "timestamp:1\tfile:zav.tar.gz\tversion:0.1.99", "0.1.99", true},
      {"fields between blanks", "version:0.1.99 timestamp:1", "0.1.99", true},
      {"signed as older than the manifest says", "timestamp:1\tfile:zav.tar.gz\tversion:0.1.80",
       "0.1.99", false},
      {"no version signed", "timestamp:1\tfile:zav.tar.gz", "0.1.99", false},
      {"the version only in free text", "release 0.1.99", "0.1.99", false},
      {"another field ending in version", "timestamp:1\tmyversion:0.1.99", "0.1.99", false},
      {"a longer version", "version:0.1.99.1", "0.1.99", false},
      {"an empty version", "version:", "0.1.99", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each comment is really signed with our key, so a refusal comes from the version rule and not
    // from a bad signature.
    updates::Release release{c.manifest_version, "", "", "https://updates.test/zav.tar.gz",
                             ours_->sign_with_comment(data, c.comment)};
    auto r = updates::verify_release(key(), data, release);
    EXPECT_EQ(static_cast<bool>(r), c.accepted);
    // The error is read only on a real refusal; a wrongly accepted row has already failed on the
    // line above.
    if (!c.accepted && !r) {
      EXPECT_EQ(r.error(), "the release's signed version does not match its manifest");
    }
  }
}

TEST_F(SignatureTest, TheBuiltInKeyAndBrokenKeysParse) {
  EXPECT_FALSE(updates::parse_public_key("not base64!"));
  // This one is valid base64, so it gets past the first hurdle and fails on its key line of only
  // four characters.
  EXPECT_FALSE(updates::parse_public_key(test_support::base64("untrusted comment: x\nRWQ=\n")));
  auto k = updates::parse_public_key(ours_->pubkey_b64);
  ASSERT_TRUE(k) << k.error();
}

// These rules judge one entry by itself, with no memory of others; a returned value means refused.
TEST(UnpackRules, RefusesPathsAndLinksThatLeave) {
  struct Case {
    const char* path;
    bool link;
    const char* target;
    bool refused;
  };
  // A relative target counts from the link's own folder. "share/a" to "../bin/zav-desktop" lands
  // in bin and passes, while "../../x" goes one level above the prefix. From "share/a/b/c", three
  // steps up end exactly at the top, so "../../../bin" still passes. An entry path such as
  // "bin/.." is refused even though it only leads back to the top.
  const Case cases[] = {
      {"bin/zav-desktop", false, "", false},
      {"./bin/x", false, "", false},
      {"/etc/passwd", false, "", true},
      {"../x", false, "", true},
      {"bin/../../x", false, "", true},
      {"bin/..", false, "", true},
      {"share/a", true, "b", false},
      {"share/a", true, "../bin/zav-desktop", false},
      {"share/a", true, "../../x", true},
      {"a", true, "..", true},
      {"share/a", true, "/etc/passwd", true},
      {"share/a", true, "", true},
      {"share/a/b/c", true, "../../../bin", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " -> " + c.target);
    EXPECT_EQ(updates::refuse_entry(c.path, c.link, c.target).has_value(), c.refused);
  }
}

// Links are resolved against the links before them, in either order: each
// of these sequences would leave a link that points above the prefix.
TEST(UnpackRules, ResolvesLinksAgainstTheLinksAlreadyUnpacked) {
  struct Step {
    const char* path;
    bool link;
    const char* target;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool last_refused;
  };
  // In the first case "a/b" points to the prefix's top, so "a/b/.." is the folder above it,
  // although read as plain text it would be just "a". In the second, "c" is harmless when it comes
  // and the later "a/b" turns it into an escape, so that later link is the one refused. A file
  // through a link is refused even when the link stays inside.
  const Case cases[] = {
      {"through a link to the top",
       {{"a", false, ""}, {"a/b", true, ".."}, {"c", true, "a/b/.."}},
       true},
      {"the link made after the one through it",
       {{"a", false, ""}, {"c", true, "a/b/.."}, {"a/b", true, ".."}},
       true},
      {"a link over a folder an entry went through", {{"x/y", false, ""}, {"x", true, "."}}, true},
      {"a file through a link", {{"l", true, "bin"}, {"l/f", false, ""}}, true},
      {"ending at a link is fine",
       {{"a", false, ""}, {"a/b", true, ".."}, {"c", true, "a/b"}},
       false},
      {"through plain folders is fine", {{"s/t", false, ""}, {"s/u", true, "../s/t"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EntryRules remembers the entries it accepted, so each case needs a fresh one.
    updates::EntryRules rules;
    // All steps but the last must be accepted, or the case would be refused for a reason other
    // than the one it names. Writing i + 1 < size avoids an unsigned wrap for an empty list.
    for (std::size_t i = 0; i + 1 < c.steps.size(); ++i)
      ASSERT_FALSE(rules.refuse(c.steps[i].path, c.steps[i].link, c.steps[i].target))
          << c.steps[i].path;
    const Step& last = c.steps.back();
    EXPECT_EQ(rules.refuse(last.path, last.link, last.target).has_value(), c.last_refused);
  }
}

TEST(Unpack, RefusesTheTwoLinkArchiveThatPointsAbove) {
  TempDir dir;
  // Two levels deep, so an entry that did climb out of dest would still land inside the temporary
  // folder.
  const fs::path dest = dir.path() / "stage" / "dest";
  fs::create_directories(dest);
  auto r = updates::unpack_archive(
      update_kit::tar_gz({{"a", 'd', "", 0755}, {"a/b", 'l', ".."}, {"c", 'l', "a/b/.."}}), dest);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("leaves the prefix"), std::string::npos) << r.error();
  // symlink_status looks at "c" itself; a check that follows links would report on its target
  // instead.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dest / "c")));
}

TEST(Unpack, WritesTheTreeWithModesAndLinks) {
  TempDir dir;
  const fs::path dest = dir.path() / "dest";
  fs::create_directory(dest);
  std::vector<Entry> entries = update_kit::release_tree("0.2.0");
  // Archives may open with an entry for the root itself; it must be taken without being refused as
  // a path that leaves.
  entries.insert(entries.begin(), Entry{"./", 'd', "", 0755});
  // The leading 4 in octal 04755 is the set-user-id bit, checked for at the end; the remaining
  // 0755 is an ordinary executable mode.
  entries.push_back({"share/setuid", 'f', "x", 04755});
  ASSERT_TRUE(updates::unpack_archive(update_kit::tar_gz(entries), dest));
  auto tree = tree_of(dest);
  EXPECT_EQ(tree["share/zav-desktop/release.txt"], "0.2.0");
  EXPECT_EQ(tree["share/zav-desktop/current"], "->release.txt");
  struct stat st {};
  ASSERT_EQ(::stat((dest / "bin/zav-desktop").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  ASSERT_EQ(::stat((dest / "share/setuid").c_str(), &st), 0);
  EXPECT_FALSE(st.st_mode & S_ISUID) << "set-id bits are never restored";
}

TEST(Unpack, RefusesHostileArchivesAndWritesNothingOutside) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  // Where an escape would land decides what is checked below: "../escaped" and "out/escaped" would
  // both end up in stage, and "inner/escaped" in dest/bin. The last of these stays inside the
  // prefix and is refused all the same, because it is written through a link.
  const Case cases[] = {
      {"dot-dot", {{"bin", 'd'}, {"../escaped", 'f', "x"}}},
      {"absolute", {{"/tmp/zav-escaped-abs", 'f', "x"}}},
      {"link out", {{"out", 'l', "../"}, {"out/escaped", 'f', "x"}}},
      {"write through a link", {{"inner", 'l', "bin"}, {"bin", 'd'}, {"inner/escaped", 'f', "x"}}},
      {"hard link", {{"a", 'f', "x"}, {"b", 'h', "a"}}},
      {"device", {{"null", 'c'}}},
      {"fifo", {{"pipe", 'p'}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path dest = dir.path() / "stage" / "dest";
    fs::create_directories(dest);
    auto r = updates::unpack_archive(update_kit::tar_gz(c.entries), dest);
    EXPECT_FALSE(r);
    EXPECT_FALSE(fs::exists(dir.path() / "stage" / "escaped"));
    EXPECT_FALSE(fs::exists(dest / "bin" / "escaped"));
    EXPECT_FALSE(fs::exists("/tmp/zav-escaped-abs"));
  }
}

TEST(Unpack, RefusesDamagedArchives) {
  TempDir dir;
  const std::string good = update_kit::tar_gz(update_kit::release_tree("0.2.0"));
  for (const std::string& bytes :
       {good.substr(0, good.size() / 2), std::string("not an archive"), std::string()}) {
    // Named by byte count, so each input gets its own empty folder: "not an archive" goes to 14,
    // the empty input to 0.
    fs::path dest = dir.path() / std::to_string(bytes.size());
    fs::create_directory(dest);
    EXPECT_FALSE(updates::unpack_archive(bytes, dest));
  }
}

// How the prefix lies: a folder as the install lays it out, or the link to
// a release folder that a swap without the exchange leaves.
enum class Layout { Folder, Link };
// GoogleTest prints parameter values with this operator; without it a failure would show the raw
// bytes of the enum.
std::ostream& operator<<(std::ostream& out, Layout l) {
  return out << (l == Layout::Link ? "a link" : "a folder");
}

// Each test runs once per layout. The fixture lays out release 0.1.89 as the installed prefix, and
// the tests swap in 0.2.0 and compare whole trees before and after.
class SwapTest : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override { lay_out_old(); }
  // swap_for_tests is global to the process, and its hooks capture locals of the test by
  // reference. Left set, they would be called in a later test after those locals are gone.
  void TearDown() override { updates::swap_for_tests = {}; }
  void lay_out_old() {
    prefix_ = dir_.path() / "zav";
    // Everything beside the prefix goes too, so a test can call this again between rounds.
    // remove_all takes a link itself and not its target; the release folder is removed as an entry
    // of its own.
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove_all(e.path());
    if (GetParam() == Layout::Link) {
      update_kit::lay_out(update_kit::release_tree("0.1.89"), dir_.path() / ".zav.release-A1b2C3");
      // The target is a bare name, which resolves beside the link; expect_no_staging relies on
      // this when it compares the target with file names.
      fs::create_symlink(".zav.release-A1b2C3", prefix_);
    } else {
      update_kit::lay_out(update_kit::release_tree("0.1.89"), prefix_);
    }
    // Read through the link where there is one, so both layouts give the same map.
    before_ = tree_of(prefix_);
  }
  // Nothing but the prefix is left beside it (and the release folder its
  // link stands for).
  void expect_no_staging() {
    std::error_code ec;
    // For a plain folder the target stays empty, which matches no entry, so only "zav" itself may
    // remain.
    const fs::path target = fs::is_symlink(prefix_) ? fs::read_symlink(prefix_, ec) : fs::path();
    for (const auto& e : fs::directory_iterator(dir_.path()))
      EXPECT_TRUE(e.path().filename() == "zav" || e.path().filename() == target)
          << "left behind: " << e.path();
  }
  TempDir dir_;
  fs::path prefix_;
  std::map<std::string, std::string> before_;
};

INSTANTIATE_TEST_SUITE_P(Layouts, SwapTest, ::testing::Values(Layout::Folder, Layout::Link),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the printed form with its blank cannot be reused.
                           return info.param == Layout::Link ? "Link" : "Folder";
                         });

TEST_P(SwapTest, ReplacesThePrefixWhole) {
  for (const bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "without the exchange" : "with the exchange");
    // The first round has already installed 0.2.0 and may have changed the layout, so the second
    // starts again from the old one.
    lay_out_old();
    updates::swap_for_tests.force_fallback = fallback;
    auto r =
        updates::replace_prefix(prefix_, update_kit::tar_gz(update_kit::release_tree("0.2.0")));
    ASSERT_TRUE(r) << r.error();
    auto after = tree_of(prefix_);
    EXPECT_EQ(after["share/zav-desktop/release.txt"], "0.2.0");
    // The two releases hold the same number of entries, so a larger count would mean old files
    // were mixed into the new tree.
    EXPECT_EQ(after.size(), before_.size());
    // Without the exchange the prefix is a link from then on; with it, a
    // folder stays a folder.
    EXPECT_EQ(fs::is_symlink(prefix_), fallback || GetParam() == Layout::Link);
    expect_no_staging();
  }
}

TEST_P(SwapTest, AFailureLeavesThePrefixAsItWas) {
  std::vector<Entry> no_binary = update_kit::release_tree("0.2.0");
  // Depends on the order of release_tree: the executable is its second entry and the file list its
  // last. Changing that order would change what these cases test.
  no_binary.erase(no_binary.begin() + 1);
  std::vector<Entry> late_escape = update_kit::release_tree("0.2.0");
  // Placed last, so good entries have been read before the refusal and there is something to clean
  // up.
  late_escape.push_back({"../escaped", 'f', "x"});
  std::vector<Entry> no_list = update_kit::release_tree("0.2.0");
  no_list.pop_back();
  std::vector<Entry> off_list = update_kit::release_tree("0.2.0");
  off_list.push_back({"bin/unlisted", 'f', "x"});
  const std::string good = update_kit::tar_gz(update_kit::release_tree("0.2.0"));
  const std::pair<const char*, std::string> cases[] = {
      {"no executable", update_kit::tar_gz(no_binary)},
      {"escape after good entries", update_kit::tar_gz(late_escape)},
      {"truncated", good.substr(0, good.size() - 40)},
      {"no list of its files", update_kit::tar_gz(no_list)},
      {"a file its list does not name", update_kit::tar_gz(off_list)},
  };
  // The prefix is not laid out again between cases: each must leave it untouched, and the next one
  // starts from that.
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(updates::replace_prefix(prefix_, bytes));
    EXPECT_EQ(tree_of(prefix_), before_);
    expect_no_staging();
  }
}

// An update replaces the whole prefix, so it refuses one that holds anything
// its install did not put there, or that has no list of it; nothing changes.
TEST_P(SwapTest, RefusesAPrefixSharedWithOtherPrograms) {
  const std::string archive = update_kit::tar_gz(update_kit::release_tree("0.2.0"));
  // Each row alters the installed prefix in one way: the first four add something its list does
  // not name, and the last removes the list.
  const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
      {"another program's file",
       [](const fs::path& p) { test_support::write_text(p / "bin/other-tool", "x"); }},
      {"another program's folder",
       [](const fs::path& p) { fs::create_directories(p / "share/other"); }},
      {"another program's link",
       [](const fs::path& p) { fs::create_symlink("zav-desktop", p / "bin/zav"); }},
      {"a data file beside ours",
       [](const fs::path& p) { test_support::write_text(p / "share/zav-desktop/webdata", "x"); }},
      {"no list", [](const fs::path& p) { fs::remove(p / updates::kFileListInPrefix); }},
  };
  for (const auto& [name, arrange] : cases) {
    SCOPED_TRACE(name);
    lay_out_old();
    arrange(prefix_);
    // Taken after arrange, since the foreign file, folder or link must survive the refusal as
    // well; before_ would not contain it.
    const auto before = tree_of(prefix_);
    auto r = updates::replace_prefix(prefix_, archive);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("the installed prefix is shared with other programs"))
        << r.error();
    EXPECT_EQ(tree_of(prefix_), before);
    expect_no_staging();
  }
}

// Without the exchange a kill at each step of a swap, in a child that dies
// there, leaves a whole prefix at its path, old or new; only the one change
// from a folder to a link has a moment without it, between two renames, and
// the old prefix waits beside it to be put back. The next install clears
// what the killed one left and swaps on the same road.
TEST_P(SwapTest, AKillAtEveryStepWithoutTheExchangeLeavesAWholePrefix) {
  const std::string archive = update_kit::tar_gz(update_kit::release_tree("0.2.0"));
  lay_out_old();
  const auto wanted_old = tree_of(prefix_);
  std::map<std::string, std::string> wanted_new;
  std::vector<std::string> steps;
  {
    // A first run that kills nothing records the names of the steps, which sets how many kills
    // follow. The names are copied into strings because the views belong to the caller.
    updates::swap_for_tests = {
        true, [&](std::string_view s, const fs::path&) { steps.emplace_back(s); }, {}};
    ASSERT_TRUE(updates::replace_prefix(prefix_, archive));
    updates::swap_for_tests = {};
    wanted_new = tree_of(prefix_);
    // If the old and new trees were equal, the "old or new" check below could not tell anything.
    ASSERT_NE(wanted_new, wanted_old);
  }
  // Without any recorded step the loop would be skipped and the test would pass with nothing
  // tried.
  ASSERT_FALSE(steps.empty());
  for (size_t kill_at = 0; kill_at < steps.size(); ++kill_at) {
    SCOPED_TRACE("killed at \"" + steps[kill_at] + "\"");
    lay_out_old();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      size_t seen = 0;
      updates::swap_for_tests = {true,
                                 [&](std::string_view, const fs::path&) {
                                   // Counts the steps in the child: with kill_at 2 the first two
                                   // calls pass and the third kills. SIGKILL cannot be caught, so
                                   // no destructor or cleanup runs, as in a real kill.
                                   if (seen++ == kill_at) ::raise(SIGKILL);
                                 },
                                 {}};
      // Reached only if the kill never came, which the parent reports below. _exit keeps the child
      // from returning into the test and running destructors that would delete the folder the
      // parent still uses.
      _exit(updates::replace_prefix(prefix_, archive) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "never reached the step";
    // exists follows links, so a link whose release folder is gone counts as missing too.
    if (!fs::exists(prefix_)) {
      EXPECT_TRUE(GetParam() == Layout::Folder && steps[kill_at] == "aside")
          << "no prefix outside the change from a folder to a link";
      EXPECT_TRUE(updates::repair_prefix(prefix_));
    }
    const auto now = tree_of(prefix_);
    EXPECT_TRUE(now == wanted_old || now == wanted_new) << "a mixed or missing prefix";
    // On a prefix that is already whole, repair must keep its content and only clear what lies
    // beside it; both are checked next.
    EXPECT_TRUE(updates::repair_prefix(prefix_));
    EXPECT_EQ(tree_of(prefix_), now);
    expect_no_staging();

    // The kill may have left either release, and a new install must succeed from both.
    updates::swap_for_tests.force_fallback = true;
    auto again = updates::replace_prefix(prefix_, archive);
    updates::swap_for_tests = {};
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(tree_of(prefix_), wanted_new);
    expect_no_staging();
  }
}

// Each file and folder of the new tree, and the names that lead to it, reach
// the disk before the swap, and the parent folder after it, on every road.
TEST_P(SwapTest, SyncsTheNewTreeBeforeTheSwapAndTheParentAfter) {
  const std::string archive = update_kit::tar_gz(update_kit::release_tree("0.2.0"));
  for (const bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "without the exchange" : "with the exchange");
    lay_out_old();
    std::vector<std::pair<std::string, fs::path>> events;  // "sync" or a step
    // Both hooks write to one list, so an index in it stands for a moment in the swap and order
    // can be checked by comparing indexes.
    updates::swap_for_tests = {
        fallback, [&](std::string_view s, const fs::path& p) { events.emplace_back(s, p); },
        [&](const fs::path& p) { events.emplace_back("sync", p.lexically_normal()); }};
    auto r = updates::replace_prefix(prefix_, archive);
    updates::swap_for_tests = {};
    ASSERT_TRUE(r) << r.error();
    // Gives the index of the first such event, or events.size() if it never happened.
    auto at = [&](const std::string& step) {
      for (size_t i = 0; i < events.size(); ++i)
        if (events[i].first == step) return i;
      return events.size();
    };
    // Looks in the half-open range from..to. With a start past the end, as for a step that never
    // happened, it finds nothing and the check fails.
    auto synced_between = [&](const fs::path& path, size_t from, size_t to) {
      for (size_t i = from; i < to && i < events.size(); ++i)
        if (events[i].first == "sync" && events[i].second == path.lexically_normal()) return true;
      return false;
    };
    const size_t staged = at("staged"), swapped = at("swapped");
    // Also proves that "staged" happened, since a missing step gets the largest index and could
    // not be less.
    ASSERT_LT(staged, swapped);
    const fs::path tree = events[staged].second;
    EXPECT_TRUE(synced_between(tree, 0, staged)) << "the new prefix's own folder";
    // The names come from the installed tree, but the syncs were made before the swap, while the
    // files still lay under the staged folder; hence tree / rel rather than prefix_ / rel.
    for (const auto& [rel, content] : tree_of(prefix_)) {
      // A link is not expected to be synced itself; its name is stored in its folder, which is
      // checked as an entry of its own.
      if (content.starts_with("->")) continue;
      EXPECT_TRUE(synced_between(tree / rel, 0, staged)) << rel;
    }
    EXPECT_TRUE(synced_between(dir_.path(), swapped, events.size())) << "the parent after the swap";
    const bool by_link = fallback || GetParam() == Layout::Link;
    ASSERT_EQ(at("linked") < events.size(), by_link);
    if (by_link) {
      // Both names must be on disk before the link takes the prefix's place. Otherwise a crash
      // could leave a prefix pointing to a release folder whose name was never stored.
      EXPECT_TRUE(synced_between(events[at("linked")].second.parent_path(), at("linked"), swapped))
          << "the new link's folder";
      EXPECT_TRUE(synced_between(dir_.path(), at("released"), swapped))
          << "the release folder's name";
    }
  }
}

// A process started from a release folder installs and relaunches through
// the prefix's link, which still names the newest one after a swap.
TEST(SwapPaths, TheExecutableIsTakenThroughThePrefixsLink) {
  TempDir dir;
  const fs::path release = dir.path() / ".zav.release-X1y2Z3";
  fs::create_directories(release / "bin");
  fs::create_symlink(release.filename(), dir.path() / "zav");
  fs::create_directories(dir.path() / ".gone.release-Q1w2E3/bin");
  fs::create_directories(dir.path() / "plain/bin");
  fs::create_directories(dir.path() / ".other.release-R1t2Y3/bin");
  // This link has an absolute target, unlike the bare name used for "zav" above, and so it is not
  // taken for one of ours.
  fs::create_symlink(dir.path() / ".other.release-R1t2Y3", dir.path() / "other");
  const std::pair<fs::path, fs::path> cases[] = {
      {release / "bin/zav-desktop", dir.path() / "zav/bin/zav-desktop"},
      // No link beside it, a folder of its own, a link we did not make.
      {dir.path() / ".gone.release-Q1w2E3/bin/zav-desktop", {}},
      {dir.path() / "plain/bin/zav-desktop", {}},
      {dir.path() / ".other.release-R1t2Y3/bin/zav-desktop", {}},
  };
  for (const auto& [exe, wanted] : cases) {
    SCOPED_TRACE(exe.string());
    // An empty wanted path stands for "unchanged": the executable's own path is expected back.
    EXPECT_EQ(updates::through_prefix_link(exe), wanted.empty() ? exe : wanted);
  }
}

// The list names files only; the folders they lie in, and the list's own,
// belong with them.
TEST(FileList, TakesThePrefixAsTheInstallLaysItOut) {
  TempDir dir;
  std::vector<Entry> installed = {{"bin", 'd', "", 0755},
                                  {"bin/zav-desktop", 'f', "x", 0755},
                                  {"bin/webext", 'd', "", 0755},
                                  {"bin/webext/libzav_webext.so", 'f', "y"}};
  // The list is built from the entries gathered so far, so it has to come after them all.
  installed.push_back(update_kit::file_list(installed));
  update_kit::lay_out(installed, dir.path());
  auto r = updates::check_file_list(dir.path());
  EXPECT_TRUE(r) << r.error();
  // "bin/webext" passed because a listed file lies in it; this folder leads to none.
  fs::create_directories(dir.path() / "share/zav-desktop/cache");
  EXPECT_FALSE(updates::check_file_list(dir.path())) << "an empty folder of someone else's";
}

// A kill at any moment of an install leaves the old prefix or the new one,
// whole, and the next install clears what the killed one left. The kills
// run from the start of an install to past its end, so both are seen.
TEST_P(SwapTest, AKillAtAnyMomentLeavesOnePrefixWhole) {
  std::vector<Entry> big = update_kit::release_tree("0.2.0");
  // Takes off the old file list, which would not name the blobs; a new one is added after them.
  big.pop_back();
  // The fixed seed gives the same bytes on each run. Random bytes hardly compress, so the 20 blobs
  // of 200000 keep the archive near 4 MB and an install lasts long enough to be hit midway.
  std::mt19937 bytes_gen(7);
  for (int i = 0; i < 20; ++i) {
    std::string blob(200000, '\0');
    for (auto& c : blob) c = static_cast<char>(bytes_gen());
    big.push_back({"share/blob" + std::to_string(i), 'f', blob});
  }
  big.push_back(update_kit::file_list(big));
  const std::string archive = update_kit::tar_gz(big);
  // Unpacked apart from the prefix, so the expected tree does not depend on the swap being tested.
  const std::map<std::string, std::string> wanted_new = [&] {
    TempDir other;
    fs::create_directory(other.path() / "t");
    EXPECT_TRUE(updates::unpack_archive(archive, other.path() / "t"));
    return tree_of(other.path() / "t");
  }();
  // Returns the child's id to the parent, or -1 if fork failed; the callers check that.
  auto install_in_child = [&] {
    pid_t child = ::fork();
    if (child == 0) _exit(updates::replace_prefix(prefix_, archive) ? 0 : 1);
    return child;
  };
  // How long one whole install takes here.
  const auto t0 = std::chrono::steady_clock::now();
  pid_t timed = install_in_child();
  ASSERT_GE(timed, 0);
  int status = 0;
  ::waitpid(timed, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto whole = std::chrono::steady_clock::now() - t0;
  // The timed install has put the new release in place, so the rounds need the old one back.
  lay_out_old();

  constexpr int kRounds = 12;
  bool saw_old = false, saw_new = false;
  for (int round = 0; round < kRounds; ++round) {
    pid_t child = install_in_child();
    ASSERT_GE(child, 0);
    // Round 0 kills at once, the last one only after the install ended.
    if (round + 1 < kRounds) {
      // Spreads the kills evenly: with 12 rounds the divisor is 10, so round 5 waits half an
      // install and round 10 a whole one. A child that has already ended is not yet waited for, so
      // its id cannot belong to another process.
      std::this_thread::sleep_for(whole * round / (kRounds - 2));
      ::kill(child, SIGKILL);
    }
    ::waitpid(child, &status, 0);
    auto now = tree_of(prefix_);
    // A missing prefix gives an empty map, which equals neither tree and fails as well.
    const bool is_old = now == before_, is_new = now == wanted_new;
    EXPECT_TRUE(is_old || is_new) << "round " << round << ": a mixed prefix";
    saw_old |= is_old;
    saw_new |= is_new;
    // After a kill that left the old release nothing is laid out again, so the next install has to
    // cope with the remains of the killed one.
    if (is_new) {
      // Put the old one back for the next round.
      lay_out_old();
    }
  }
  // Both outcomes must have been seen, or the rounds would have tested only one side of the swap.
  EXPECT_TRUE(saw_old) << "no kill came before the swap";
  EXPECT_TRUE(saw_new) << "no install ran to its end";
  EXPECT_TRUE(updates::replace_prefix(prefix_, archive));
  expect_no_staging();
}

}  // namespace
