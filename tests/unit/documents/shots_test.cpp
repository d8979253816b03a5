// Pictures of the active carrier tab: the snapshot in both formats, the
// still command, saved screenshots and their folder, and the status-report
// screenshots.

#include "documents/shots.h"
#include "base/base64.h"
#include "carrier_rig.h"
#include "cockpit_link/services.h"
#include "documents/services.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <set>

namespace documents::testing {
namespace {

// Checks how a picture of a carrier tab is chosen, encoded, named, stored and logged, starting
// with the pure naming and path rules and going on to a headless app. Calls that wait for a
// picture run through on_worker, off the test's own thread, and come back as a result or an error
// text. Responders set per webview label return known bytes, so a test can tell which tab was
// pictured. Saved shots are checked twice, as files under the evidence folder and as "shot"
// records, and a call that fails must leave neither.
const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Gives the permission bits alone, without the file type. A path that cannot be read gives 0,
// which equals neither 0600 nor 0700, so a missing file fails the checks that use this.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A slug is lower case, with each run of other characters turned into one dash and none left at
// either end. At most 80 characters of the label are read and at most 60 are kept.
TEST(ShotNames, Slugs) {
  // In "Été 2" the accented letters are not kept: the first is trimmed away, and the last joins
  // the space as one dash, giving "t-2". With 58 letters and "--bc", the dashes collapse first and
  // the cut at 60 then falls after the b. If the cut came first, the b would be lost.
  struct Case {
    std::string label;
    std::string slug;
  } const cases[] = {
      {"on-demand", "on-demand"},
      {"Review & Sign: Step 2", "review-sign-step-2"},
      {"Été 2", "t-2"},
      {"***", ""},
      {"  SUBMIT-GATE   Owner  ", "submit-gate-owner"},
      {std::string(79, 'a') + "-b", std::string(60, 'a')},
      {std::string(58, 'a') + "--bc", std::string(58, 'a') + "-b"},
      {[] {
         // The letter takes two bytes in UTF-8, so std::string's count constructor cannot repeat
         // it and a loop has to.
         std::string s;
         for (int i = 0; i < 80; ++i) s += "é";
         return s + "zz";
       }(),
       ""},  // characters past the 80th never count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(shot_slug(c.label), c.slug);
  }
  // The counter is padded to three digits, so names with the same time sort in order up to 999.
  EXPECT_EQ(shot_file_name(1700000000123, 1, "on-demand"), "1700000000123-001-on-demand.png");
  // A counter above 999 is written in full rather than cut, and an empty slug leaves its dash in
  // place.
  EXPECT_EQ(shot_file_name(5, 1000, "***"), "5-1000-.png");
}

// The check works on where a path really leads, not on how it is spelled, and it has to work for
// files that do not exist yet, as none of the a.png files do.
TEST(ShotNames, InsideTheShotsFolderOnly) {
  // The process id keeps test runs on one machine out of each other's folder.
  const fs::path shots = fs::temp_directory_path() / ("zav-shots-" + std::to_string(::getpid()));
  fs::create_directories(shots / "sub");
  fs::create_symlink("/etc", shots / "link");
  // A ".." that stays within the folder is fine and one that climbs out is not. The folder itself
  // does not count as inside, and shots/link/a.png leads to /etc although its text starts with the
  // shots path.
  struct Case {
    fs::path path;
    bool inside;
  } const cases[] = {
      {shots / "a.png", true},
      {shots / "sub" / "a.png", true},
      {shots / "sub" / ".." / "a.png", true},
      {shots / ".." / "a.png", false},
      {shots, false},
      {"/etc/passwd", false},
      {shots / "link" / "a.png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(inside_shots(shots, c.path), c.inside);
  }
  // Removing the tree deletes the link itself and does not follow it into /etc.
  fs::remove_all(shots);
}

// Without a home the evidence folder is a per-user folder in the shared
// temporary folder; a link another user planted there is not followed.
TEST(ShotsFolder, APlantedLinkInTheTemporaryFallbackIsRefused) {
  test_support::TempDir tmp("zav-shots-fallback");
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // TMPDIR is set and HOME is not, which sends the lookup to the temporary folder that the test
  // controls.
  fw::ScopedEnv env(std::map<std::string, std::string>{{"TMPDIR", tmp.path().string()}});
  // The link takes the very name the fallback would use, made from the effective user id, before
  // shots_folder gets to create it.
  fs::create_directory_symlink(elsewhere,
                               tmp.path() / ("zav-evidence-" + std::to_string(::geteuid())));
  auto folder = shots_folder();
  EXPECT_FALSE(folder) << "took " << folder->string();
  // The refusal must also come before anything is created, or a folder would show up at the link's
  // target.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(CarrierRig, SnapshotOfTheActiveTabInTheAskedFormat) {
  // Asked before a portal is open, so there is no tab to picture and the call must return an
  // error.
  EXPECT_EQ(on_worker<fw::Result<std::string>>([&] {
              return snapshot_carrier(*app_, fw::ImageFormat::Png);
            }).error(),
            "no carrier webview");
  open_portal("fg", "https://portal.fglife-sales.test/");
  auto png = on_worker<fw::Result<std::string>>(
      [&] { return snapshot_carrier(*app_, fw::ImageFormat::Png); });
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->substr(0, 8), kPngSignature);
  auto jpeg = on_worker<fw::Result<std::string>>(
      [&] { return snapshot_carrier(*app_, fw::ImageFormat::Jpeg); });
  ASSERT_TRUE(jpeg) << jpeg.error();
  // A JPEG starts with these three bytes, which shows that the format argument reached the engine.
  EXPECT_EQ(jpeg->substr(0, 3), std::string("\xff\xd8\xff"));
  // The engine's own failure passes through unchanged.
  app_->set_snapshot_responder("carrier_fg", [](fw::ImageFormat) -> fw::Result<std::string> {
    return fw::err("the web process crashed");
  });
  EXPECT_EQ(on_worker<fw::Result<std::string>>([&] {
              return snapshot_carrier(*app_, fw::ImageFormat::Png);
            }).error(),
            "the web process crashed");
}

// The rescue plan pictures the tab that asked, through the hand-off the
// documents hand the cockpit link with their message rows.
TEST_F(CarrierRig, TheTabThatAskedIsPicturedNotTheOneInFront) {
  open_portal("nationallife", "https://www.nationallife-agents.test/");
  // Opened second on purpose: a snapshot of the active tab would now picture fg, so a result for
  // nationallife shows that the label was followed.
  open_portal("fg", "https://portal.fglife-sales.test/");  // now in front
  for (const char* label : {"carrier_nationallife", "carrier_fg"}) {
    // The picture is its own label and format as text. The label is captured by value because the
    // responder outlives the loop variable.
    app_->set_snapshot_responder(label, [label](fw::ImageFormat f) -> fw::Result<std::string> {
      return std::string(label) + (f == fw::ImageFormat::Jpeg ? ":jpeg" : ":png");
    });
  }
  const cockpit_link::DocumentMessages messages = message_rows();
  const auto& handoffs = messages.handoffs;
  // Both hand-offs are checked before use, as calling an empty function object would throw instead
  // of failing the test with a clear message.
  ASSERT_TRUE(handoffs.snapshot_tab);
  ASSERT_TRUE(handoffs.maybe_shot_on_status);
  auto shot = on_worker<fw::Result<std::string>>(
      [&] { return handoffs.snapshot_tab(*app_, "carrier_nationallife", true); });
  ASSERT_TRUE(shot) << shot.error();
  EXPECT_EQ(*shot, "carrier_nationallife:jpeg");
  // A label without a webview gives the error and does not fall back to the tab in front.
  EXPECT_EQ(on_worker<fw::Result<std::string>>([&] {
              return handoffs.snapshot_tab(*app_, "carrier_gone", false);
            }).error(),
            "no carrier webview");
}

TEST_F(CarrierRig, StillIsAPngDataAddress) {
  // The command succeeds even with nothing to picture. The failure sits inside the JSON as ok
  // false with a reason, so a caller has to look there.
  auto none = on_worker<fw::Result<fw::Json>>([&] { return command::carrier_still(*app_); });
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (fw::Json{{"ok", false}, {"why", "no carrier webview"}}));
  open_portal("fg", "https://portal.fglife-sales.test/");
  auto still = on_worker<fw::Result<fw::Json>>([&] { return command::carrier_still(*app_); });
  ASSERT_TRUE(still);
  EXPECT_EQ((*still)["ok"], true);
  // "iVBORw0KGgo" is the Base64 of the PNG signature; the padded whole
  // decodes to the 1×1 PNG the headless engine draws.
  const std::string src = (*still)["src"];
  EXPECT_EQ(src.rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u) << src;
  // Padded Base64 has a length that divides by four, so a remainder would mean the padding had
  // been dropped.
  EXPECT_EQ((src.size() - std::string("data:image/png;base64,").size()) % 4, 0u);
  EXPECT_TRUE(records("shot").empty()) << "the still writes nothing";
}

// The still pictures the active carrier's active tab: its doc or WinFlex
// tab when that is on show, its portal otherwise; a tab on show that has no
// webview gives nothing, never the portal in its place.
TEST_F(CarrierRig, StillPicturesTheActiveCarriersActiveTab) {
  open_portal("moo", "https://agents.mutualofomaha.test/");
  open_portal("fg", "https://portal.fglife-sales.test/");
  // The extra tabs are added by hand under the labels a doc tab and a WinFlex tab carry. Moo gets
  // no doc tab, which one of the rows below relies on.
  for (const char* label : {"carrier_fg:doc", "carrier_moo:winflex"}) {
    fw::WebviewOptions o;
    o.label = label;
    o.url = "https://tab.test/";
    ASSERT_TRUE(app_->window("main")->add_webview(std::move(o)));
  }
  app_->pump();
  for (const char* label : {"carrier_fg", "carrier_fg:doc", "carrier_moo", "carrier_moo:winflex"})
    app_->set_snapshot_responder(
        label, [label](fw::ImageFormat) -> fw::Result<std::string> { return std::string(label); });
  // With no choice made the portal is pictured. The hidden dock row still pictures fg's doc tab,
  // so visible plays no part. Moo with doc chosen has no such webview and gives nothing, although
  // its portal is open, and amer has no webview at all.
  struct Case {
    std::string active;
    std::optional<std::string> tab;  // none: the carrier never chose one
    bool visible;
    std::optional<std::string> pictured;  // none: no carrier webview
  } const cases[] = {
      {"fg", std::nullopt, true, "carrier_fg"},        {"fg", "doc", true, "carrier_fg:doc"},
      {"fg", "doc", false, "carrier_fg:doc"},          {"fg", "portal", true, "carrier_fg"},
      {"moo", "winflex", true, "carrier_moo:winflex"}, {"moo", "doc", true, std::nullopt},
      {"amer", std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.active + ":" + c.tab.value_or("-"));
    {
      // The block ends before the worker starts, which gives up the DOCK lock. The command needs
      // the same state and would otherwise wait for this thread while this thread waits for it.
      auto d = dock::state(*app_).DOCK.lock();
      d->active = c.active;
      d->visible = c.visible;
      // Clears the choice of the row before, so that a row without a tab really tests a carrier
      // that never chose one.
      d->tab_active.clear();
      if (c.tab) d->tab_active[c.active] = *c.tab;
    }
    auto still = on_worker<fw::Result<fw::Json>>([&] { return command::carrier_still(*app_); });
    ASSERT_TRUE(still);
    if (c.pictured)
      EXPECT_EQ(*still,
                (fw::Json{{"ok", true},
                          {"src", "data:image/png;base64," + base::base64_encode(*c.pictured)}}));
    else
      EXPECT_EQ(*still, (fw::Json{{"ok", false}, {"why", "no carrier webview"}}));
  }
}

TEST_F(CarrierRig, SavedShotsArePrivateAndLogged) {
  // Nothing to picture: nothing made, nothing logged.
  auto none = on_worker<fw::Result<fs::path>>(
      [&] { return save_carrier_shot(*app_, "on-demand", std::nullopt); });
  EXPECT_EQ(none.error(), "no carrier webview");
  // The folder is not made ahead of the picture, so a failed shot leaves no empty folder behind.
  EXPECT_FALSE(fs::exists(evidence() / "shots"));
  open_portal("fg", "https://portal.fglife-sales.test/");
  auto first = on_worker<fw::Result<fs::path>>(
      [&] { return save_carrier_shot(*app_, "on-demand", std::nullopt); });
  auto second = on_worker<fw::Result<fs::path>>(
      [&] { return save_carrier_shot(*app_, "Step 2", std::nullopt); });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->parent_path(), evidence() / "shots");
  EXPECT_TRUE(first->filename().string().ends_with("-on-demand.png")) << *first;
  EXPECT_TRUE(second->filename().string().ends_with("-step-2.png"));
  EXPECT_EQ(test_support::slurp(*first).substr(0, 8), kPngSignature);
  // The folder and the files can be used by their owner alone, since a shot may show a client's
  // data.
  EXPECT_EQ(mode_of(evidence() / "shots"), 0700u);
  EXPECT_EQ(mode_of(*first), 0600u);
  const auto recs = records("shot");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0]["label"], "on-demand");
  EXPECT_EQ(recs[0]["path"], first->string());
  EXPECT_EQ(recs[0]["bytes"], test_support::slurp(*first).size());

  // A named output stays inside the shots folder, and an existing file there
  // is narrowed to ours alone.
  const fs::path named = evidence() / "shots" / "named.png";
  // An older file with wider rights is put in place first, because opening an existing file for
  // writing keeps its mode. The save has to narrow it to 0600 itself.
  test_support::write_text(named, "old");
  ::chmod(named.c_str(), 0644);
  auto inside =
      on_worker<fw::Result<fs::path>>([&] { return save_carrier_shot(*app_, "x", named); });
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(mode_of(named), 0600u);
  EXPECT_EQ(test_support::slurp(named).substr(0, 8), kPngSignature);
  // This path lies in the evidence folder but not under shots, so being near is not enough.
  auto outside = on_worker<fw::Result<fs::path>>(
      [&] { return save_carrier_shot(*app_, "x", evidence() / "elsewhere.png"); });
  EXPECT_FALSE(outside);
  EXPECT_FALSE(fs::exists(evidence() / "elsewhere.png"));
  auto missing = on_worker<fw::Result<fs::path>>(
      [&] { return save_carrier_shot(*app_, "x", evidence() / "shots" / "no-such" / "a.png"); });
  EXPECT_FALSE(missing) << "no folder is made for a named output";
  // Two shots with made-up names and the named one make three; the two refused outputs added no
  // record.
  EXPECT_EQ(records("shot").size(), 3u);
}

TEST_F(CarrierRig, StatusReportsPictureEachNewScreenOnce) {
  open_portal("fg", "https://portal.fglife-sales.test/");
  // Two of these rows lead to a picture. The first Owner report does, and the repeat does not. The
  // gate report does even without a running flag, because its label becomes "SUBMIT-GATE Owner"
  // and so differs from the last one. The null row shows that a report which is no object does no
  // harm.
  const fw::Json reports[] = {
      {{"running", true}, {"screen", "Owner"}},
      {{"running", true}, {"screen", "Owner"}},       // the same screen again
      {{"running", false}, {"screen", "Insured"}},    // not running
      {{"running", "true"}, {"screen", "Insured"}},   // a text is no flag
      {{"running", true}, {"screen", ""}},            // no screen
      {{"atSubmitGate", true}, {"screen", "Owner"}},  // the gate is a screen of its own
      {{"running", true}},
      fw::Json(nullptr),
  };
  for (const auto& r : reports) maybe_shot_on_status(*app_, r);
  // Checked before the loop turns: the reports have been taken and the pictures are still to come.
  EXPECT_TRUE(records("shot").empty()) << "the screenshot waits for the page to settle";
  ASSERT_TRUE(app_->pump_until([&] { return records("shot").size() >= 2; }, 10s));
  // The condition never holds, so the loop runs for the whole time and gives an unwanted third
  // shot the chance to appear.
  app_->pump_until([] { return false; }, 1500ms);
  const auto recs = records("shot");
  ASSERT_EQ(recs.size(), 2u);
  // A set is compared because the two shots may finish in either order.
  std::set<std::string> labels{recs[0]["label"], recs[1]["label"]};
  EXPECT_EQ(labels, (std::set<std::string>{"Owner", "SUBMIT-GATE Owner"}));
  for (const auto& r : recs) EXPECT_EQ(mode_of(r["path"].get<std::string>()), 0600u);
}

// Sets the pool sizes before the base SetUp runs, since they must be in place when the app is
// made.
class FullPoolRig : public CarrierRig {
 protected:
  void SetUp() override {
    runtime_sizes_.blocking_threads = 1;
    runtime_sizes_.blocking_queue = 0;  // every job is refused
    CarrierRig::SetUp();
  }
};

TEST_F(FullPoolRig, AStatusShotTheFullPoolRefusesIsLoggedAndStartsNoThread) {
  open_portal("fg", "https://portal.fglife-sales.test/");
  maybe_shot_on_status(*app_, {{"running", true}, {"screen", "Owner"}});
  // With the pool refusing the job, a thread started as a way round it would show up in this
  // count.
  EXPECT_EQ(app_->running_threads(), 0u) << "the shot is pool work, not a thread of its own";
  // The refusal is on record before the loop turns, so it is decided when the job is handed over
  // and not after the wait for the page.
  const auto refused = records("status-shot-refused");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["label"], "Owner");
  EXPECT_EQ(refused[0]["why"], fw::queue_full_text());
  // Waits past the time a shot would need to settle, to show that the refused one is dropped and
  // not tried again later.
  app_->pump_until([] { return false; }, 1600ms);
  EXPECT_TRUE(records("shot").empty());
}

}  // namespace
}  // namespace documents::testing
