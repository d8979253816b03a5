// The registry: its creation from `dock-active`, the label grammar, the two
// purges and the active tab's webview.
#include "dock_fixture.h"

namespace dock_test {
namespace {

class RegistryTest : public DockTest {};

TEST_F(RegistryTest, StartsFromTheRememberedCarrierOrNationalLife) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    const char* active;
  };
  // Blanks and line ends around the id are dropped; what remains must then be a carrier's id
  // exactly. Wrong case, extra text, bad bytes, an empty file and no file all lead to
  // `nationallife`, and none of them is an error.
  const Case cases[] = {
      {"an id and a line end", "fg\n", "fg"},
      {"blanks around it", " \t moo \r\n", "moo"},
      {"capitals", "FG", "nationallife"},
      {"other text after the id", "fg x", "nationallife"},
      {"empty", "", "nationallife"},
      {"not UTF-8", std::string("f\xffg"), "nationallife"},
      {"missing", std::nullopt, "nationallife"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the case before; the `missing` case depends on it. The registry is
    // created only after the file is in place, because it takes its active carrier from there.
    fs::remove_all(data_dir());
    if (c.file) write_text(data_dir() / "dock-active", *c.file);
    dock::DockRegistry fresh;
    EXPECT_EQ(fresh.lock()->active, c.active);
  }
  // No application data folder at all.
  test_support::forget_app_data_folder(*env_);
  dock::DockRegistry fresh;
  EXPECT_EQ(fresh.lock()->active, "nationallife");
}

TEST_F(RegistryTest, CarrierIsAnExactMatch) {
  // Stops the test before the pointer is followed in the next line, should the carrier be gone
  // from the table.
  ASSERT_NE(dock::carrier("moo"), nullptr);
  EXPECT_EQ(dock::carrier("moo")->name, "Mutual of Omaha");
  for (const char* id : {"Moo", " moo", "moo ", "", "carrier_moo"})
    EXPECT_EQ(dock::carrier(id), nullptr) << id;
}

TEST_F(RegistryTest, LabelsNameCarriersAndKeys) {
  struct Case {
    const char* label;
    const char* id;
    const char* key;
  };
  // A label is `carrier_`, an id and optionally a colon and a tab. The portal's key is the bare
  // id. A tab name counts only if it matches whole and the carrier has that tab; otherwise the key
  // falls back to the portal's, as with `docroad`, or with `winflex` on fg. Anything after a
  // second colon is ignored. Labels without the prefix give empty strings, and the active carrier
  // `amer` plays no part in any of these.
  const Case cases[] = {
      {"carrier_fg", "fg", "fg"},
      {"carrier_fg:doc", "fg", "fg:doc"},
      {"carrier_fg:docroad", "fg", "fg"},
      {"carrier_fg:", "fg", "fg"},
      {"carrier_fg:doc:more", "fg", "fg:doc"},
      {"carrier_moo:winflex", "moo", "moo:winflex"},
      {"carrier_fg:winflex", "fg", "fg"},
      {"carrier_shared", "shared", "shared"},
      {"carrier_", "", ""},
      {"cockpit", "", ""},
      {"rogue_fg", "", ""},
      {"standin-fg-1", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(dock::dock_id_for_label(c.label, "amer"), c.id);
    EXPECT_EQ(dock::dock_key_for_label(c.label, "amer"), c.key);
  }
  // In this mode `cockpit` and the `shared` labels stand for the active carrier passed in, and a
  // tab is kept: `carrier_shared:doc` becomes `amer:doc`.
  env_->set("SIMULATE_EXCLUSIVE_CARRIER", "1");
  EXPECT_EQ(dock::dock_key_for_label("cockpit", "amer"), "amer");
  EXPECT_EQ(dock::dock_key_for_label("carrier_shared:doc", "amer"), "amer:doc");
  EXPECT_EQ(dock::dock_key_for_label("carrier_shared", "amer"), "amer");
  // With `true` instead of `1`, a carrier's label still gives its own key.
  env_->set("SIMULATE_EXCLUSIVE_CARRIER", "true");
  EXPECT_EQ(dock::dock_key_for_label("carrier_fg:doc", "amer"), "fg:doc");
}

TEST_F(RegistryTest, FixedTabsNeverIncludeTheDocumentTab) {
  // Comparing whole vectors pins the order too, with the portal first.
  EXPECT_EQ(dock::tab_keys("fg"), (std::vector<std::string>{"portal"}));
  EXPECT_EQ(dock::tab_keys("moo"), (std::vector<std::string>{"portal", "winflex"}));
}

// A registry with fg live and active beside nationallife and ib, and traces
// of fg's two tabs and of ib's portal in every per-key table.
void seed_three(dock::State& state) {
  auto d = state.DOCK.lock();
  d->live = {"nationallife", "fg", "ib"};
  d->active = "fg";
  d->visible = true;
  d->placement = fw::Rect{1, 2, 3, 4};
  // `fgx` is no live carrier. It is there to catch a purge that matches keys by their first
  // letters instead of by `fg` itself or `fg:` and a tab.
  for (const char* key : {"fg", "fg:doc", "ib", "fgx"}) {
    d->urls[key] = std::string("https://x.test/") + key;
    d->arrived.insert(key);
    d->placed.insert(key);
    d->errored[key] = dock::DockError{"saml_logout", "u", 1, 0, true};
    d->error_streak[key] = 2;
  }
  // `tabs` lists what is open beside the portal, and `tab_active` names the tab in front.
  d->tabs["fg"] = {"doc"};
  d->tab_active["fg"] = "doc";
  d->in_streak["fg"] = 1;
  d->out_streak["fg"] = 1;
}

TEST_F(RegistryTest, ClosingTheActiveCarrierHandsOverToTheLastLiveOne) {
  seed_three(state());
  (*state().PAGE_REPORTS.lock())["fg:doc"] = {"k", false};
  (*state().PAGE_REPORTS.lock())["ib"] = {"k", false};
  (*state().PAGE_PDF_URLS.lock())["fg"] = {"https://x.test/a.pdf", 1};

  // True tells the caller that the active carrier was the one closed. The purge takes DOCK itself,
  // so the test locks it only afterwards.
  EXPECT_TRUE(dock::purge_carrier(app(), "fg"));
  auto d = state().DOCK.lock();
  EXPECT_EQ(d->live, (std::vector<std::string>{"nationallife", "ib"}));
  // The successor is the last entry left in `live`: without fg the list is nationallife, ib, so ib
  // takes over.
  EXPECT_EQ(d->active, "ib");
  EXPECT_TRUE(d->visible) << "another carrier is still live";
  // The counter moves only when the whole dock goes down, as the next test shows, not with each
  // carrier closed.
  EXPECT_EQ(d->close_seq, 0u);
  for (const char* gone : {"fg", "fg:doc"}) {
    EXPECT_FALSE(d->urls.contains(gone)) << gone;
    EXPECT_FALSE(d->arrived.contains(gone)) << gone;
    EXPECT_FALSE(d->errored.contains(gone)) << gone;
  }
  // Another carrier's key, and a key that merely begins with the same letters.
  for (const char* kept : {"ib", "fgx"}) {
    EXPECT_TRUE(d->urls.contains(kept)) << kept;
    EXPECT_TRUE(d->placed.contains(kept)) << kept;
  }
  EXPECT_FALSE(d->tabs.contains("fg"));
  EXPECT_FALSE(d->tab_active.contains("fg"));
  EXPECT_FALSE(d->in_streak.contains("fg"));
  // The status is written as "unknown" rather than erased, although the seed recorded none for fg.
  EXPECT_EQ(d->statuses.at("fg"), "unknown");
  // Reports and PDF addresses live in tables with locks of their own, outside the registry. The
  // purge has to clean them as well, or a reopened carrier would find its old page there.
  EXPECT_FALSE(state().PAGE_REPORTS.lock()->contains("fg:doc"));
  EXPECT_TRUE(state().PAGE_REPORTS.lock()->contains("ib"));
  EXPECT_FALSE(state().PAGE_PDF_URLS.lock()->contains("fg"));
}

TEST_F(RegistryTest, ClosingTheLastCarrierTakesTheDockDown) {
  {
    auto d = state().DOCK.lock();
    d->live = {"amer"};
    d->active = "amer";
    d->visible = true;
    d->placement = fw::Rect{1, 2, 3, 4};
  }
  // Still true although nobody can take over: the result says that the active carrier closed, not
  // that another one was found.
  EXPECT_TRUE(dock::purge_carrier(app(), "amer"));
  auto d = state().DOCK.lock();
  EXPECT_FALSE(d->visible);
  EXPECT_FALSE(d->placement);
  // Placement and visibility are dropped together, and the counter records that the dock closed
  // once.
  EXPECT_EQ(d->close_seq, 1u);
  EXPECT_EQ(d->active, "amer") << "the active id stays when nobody is left";
}

TEST_F(RegistryTest, ClosingAnInactiveCarrierLeavesTheActiveOneAlone) {
  seed_three(state());
  // False, as fg stays active. Nothing is handed over and the dock stays up.
  EXPECT_FALSE(dock::purge_carrier(app(), "nationallife"));
  auto d = state().DOCK.lock();
  EXPECT_EQ(d->active, "fg");
  EXPECT_EQ(d->close_seq, 0u);
  EXPECT_EQ(d->statuses.at("nationallife"), "unknown") << "recorded even without a status before";
}

TEST_F(RegistryTest, RebuildingATabForgetsItsMarksButKeepsItsAddress) {
  seed_three(state());
  (*state().PAGE_REPORTS.lock())["fg:doc"] = {"k", false};
  // Unlike `purge_carrier`, this drops the marks of one tab and leaves the carrier live. The key
  // has to belong to the id and tab passed beside it, and the last argument is the recovery count
  // to record.
  dock::purge_key(app(), "fg", "doc", "fg:doc", 2);
  {
    auto d = state().DOCK.lock();
    EXPECT_TRUE(d->urls.contains("fg:doc"));
    EXPECT_FALSE(d->arrived.contains("fg:doc"));
    EXPECT_FALSE(d->placed.contains("fg:doc"));
    EXPECT_FALSE(d->error_streak.contains("fg:doc"));
    // The error entry outlives the rebuild. It takes over the 2 passed in and stays marked as
    // recovering, while the streak that led to it starts afresh.
    EXPECT_EQ(d->errored.at("fg:doc").recoveries, 2u);
    EXPECT_TRUE(d->errored.at("fg:doc").recovering);
    // The carrier's entry stays in the table with an empty list; only `doc` is taken out of it.
    EXPECT_TRUE(d->tabs.at("fg").empty());
    EXPECT_TRUE(d->arrived.contains("fg")) << "only the exact key is touched";
  }
  EXPECT_FALSE(state().PAGE_REPORTS.lock()->contains("fg:doc"));

  // The portal's key is the bare id, so this call must not be taken for closing the carrier: which
  // tab is in front stays recorded after both purges.
  dock::purge_key(app(), "fg", "portal", "fg", 1);
  EXPECT_TRUE(state().DOCK.lock()->tab_active.contains("fg"));
}

TEST_F(RegistryTest, TheActiveTabsWebviewIsFoundByItsLabel) {
  make_app();
  add_view("carrier_fg");
  add_view("carrier_fg:doc");
  {
    // Two entries decide the result: `active` picks the carrier and `tab_active` its tab, which
    // together give the label `carrier_fg:doc`. The lock ends with the braces, before the lookup
    // needs it.
    auto d = state().DOCK.lock();
    d->active = "fg";
    d->tab_active["fg"] = "doc";
  }
  auto view = dock::active_dock_webview(*app_);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->label(), "carrier_fg:doc");
  (void)app_->window("main")->close();
  // The registry still names fg and its document tab, but with the main window closed there is no
  // view to find, so the lookup gives null.
  EXPECT_EQ(dock::active_dock_webview(*app_), nullptr);
  dock::reload_active_dock(*app_);  // nothing to reload, nothing fails
}

TEST(GuardedTable, AHolderThatFailedLeavesItUnusable) {
  // In this style the child process runs the test again from its start, so it fails the update
  // itself before it reaches the `lock` that must die. It also avoids forking on in a process that
  // may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  base::Guarded<std::map<std::string, int>> table;
  try {
    auto t = table.lock();
    (*t)["half"] = 1;
    // Thrown while `t` is still held, so the holder is destroyed by unwinding with the map already
    // changed. That is what marks the table as unusable.
    throw std::runtime_error("failed mid-update");
  } catch (const std::runtime_error&) {
  }
  // A later `lock` ends the process instead of handing out the map with only `half` in it. The
  // text is matched against what the dying process writes to standard error.
  EXPECT_DEATH((void)table.lock(), "half updated");
}

}  // namespace
}  // namespace dock_test
