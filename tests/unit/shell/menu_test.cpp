// The menu bar's items and what each of them does, picked by id or by its
// accelerator.

#include "shell/menu.h"
#include "core_fixture.h"

namespace shell_core_test {
namespace {

class MenuTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    make_app();
    add_view("carrier_fg");
    add_view("carrier_moo:winflex");
    add_view("standin-fg-1");
    shell::install_refresh_menu(*app_->window("main"));
    app_->pump();
  }
  // Fails when no item has the id, so it serves only for items that exist. The pump comes before
  // any check, so that work the item left for the loop is done. A failed ASSERT leaves only this
  // helper, and the calling test runs on.
  void pick(const std::string& id) {
    ASSERT_TRUE(app_->trigger_menu(id)) << id;
    app_->pump();
  }
  double zoom_of(const std::string& label) { return app_->webview(label)->zoom(); }
  // The file's raw text, so the tests also fix how the number is written: a factor of 1.0 is saved
  // as "1".
  std::string saved_zoom() { return slurp(data_dir() / "zoom-level"); }
};

TEST_F(MenuTest, ThreeOwnSubmenusWithBilingualItemsAndCtrlKeys) {
  auto w = app_->headless_window("main");
  EXPECT_EQ(w->menu_strip_height(), 28) << "the strip above the cockpit";
  const auto& bar = w->menu();
  ASSERT_EQ(bar.size(), 3u);
  struct Want {
    const char* id;
    const char* label;
    const char* accelerator;
  };
  const std::vector<std::pair<std::string, std::vector<Want>>> want = {
      {"Refresh",
       {{"zav-reload-cockpit", "Reload Console  \u00B7  Recargar consola", "Ctrl+R"},
        {"zav-reload-carrier", "Reload Carrier Portal  \u00B7  Recargar portal de la aseguradora",
         "Ctrl+Shift+R"},
        {"zav-relaunch", "Restart Zav Helmora  \u00B7  Reiniciar Zav Helmora", "Ctrl+Alt+R"}}},
      {"Carrier",
       {{"zav-carrier-back", "Carrier Back  \u00B7  Portal atrás", "Ctrl+["},
        {"zav-carrier-forward", "Carrier Forward  \u00B7  Portal adelante", "Ctrl+]"},
        {"zav-carrier-home", "Carrier Home  \u00B7  Inicio del portal", "Ctrl+Shift+H"}}},
      {"View",
       {{"zav-zoom-in", "Zoom In  \u00B7  Acercar", "Ctrl+="},
        {"zav-zoom-out", "Zoom Out  \u00B7  Alejar", "Ctrl+-"},
        {"zav-zoom-reset", "Actual Size  \u00B7  Tamaño real", "Ctrl+0"}}},
  };
  // The size checks are ASSERTs because the indexing after them would otherwise run past the end.
  // A submenu itself carries no id; only its items can be picked.
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].first);
    EXPECT_EQ(bar[i].label, want[i].first);
    EXPECT_TRUE(bar[i].id.empty());
    ASSERT_EQ(bar[i].children.size(), want[i].second.size());
    for (size_t j = 0; j < want[i].second.size(); ++j) {
      const auto& item = bar[i].children[j];
      EXPECT_EQ(item.id, want[i].second[j].id);
      EXPECT_EQ(item.label, want[i].second[j].label);
      EXPECT_EQ(item.accelerator, want[i].second[j].accelerator);
      EXPECT_FALSE(item.separator);
    }
  }
}

TEST_F(MenuTest, ZoomInStepsUpTheLadderAndAppliesEverywhere) {
  // The step starts from the saved factor, so the file is written first to fix the starting point.
  write_text(data_dir() / "zoom-level", "1.0");
  pick("zav-zoom-in");
  EXPECT_EQ(saved_zoom(), "1.1");
  EXPECT_DOUBLE_EQ(zoom_of("cockpit"), 1.1);
  EXPECT_DOUBLE_EQ(zoom_of("carrier_fg"), 1.1);
  EXPECT_DOUBLE_EQ(zoom_of("carrier_moo:winflex"), 1.1);
  EXPECT_DOUBLE_EQ(zoom_of("standin-fg-1"), 1.0) << "only the cockpit and carrier views";
  auto step = data_of("zoom-step");
  ASSERT_EQ(step.size(), 1u);
  EXPECT_EQ(step[0], (fw::Json{{"source", "menu-or-keys"}, {"from", 1.0}, {"to", 1.1}}));
  EXPECT_EQ(data_of("zoom-applied").size(), 1u);
  // The views are laid out again after a zoom, and that is the last geometry event recorded.
  EXPECT_EQ(geometry().back()["event"], "retile");
  // The cockpit page hears the factor.
  auto evals = app_->evals("cockpit");
  ASSERT_FALSE(evals.empty());
  EXPECT_NE(evals.back().find("__zavZoomFactor=1.1"), std::string::npos) << evals.back();
}

TEST_F(MenuTest, TheLadderEndsStayPutAndStillLog) {
  // `from` is the factor as read back from the file, not always the text in it: 7 is held to the
  // top of the ladder, 1.5, and junk counts as 1.0. A value between rungs is logged as it is but
  // steps from the rung beside it: 1.104 counts as 1.1, so zooming out gives 1.0 and not 1.1.
  struct Case {
    const char* saved;
    const char* id;
    double from, to;
    const char* file;
  };
  const Case cases[] = {
      {"1.5", "zav-zoom-in", 1.5, 1.5, "1.5"},     {"0.8", "zav-zoom-out", 0.8, 0.8, "0.8"},
      {"1.149", "zav-zoom-in", 1.149, 1.2, "1.2"}, {"1.104", "zav-zoom-out", 1.104, 1.0, "1"},
      {"7", "zav-zoom-out", 1.5, 1.4, "1.4"},      {"junk", "zav-zoom-in", 1.0, 1.1, "1.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.saved) + " " + c.id);
    // Each case starts with an empty log, so the single record expected below is its own.
    fs::remove(evidence_dir() / "fill-log.jsonl");
    write_text(data_dir() / "zoom-level", c.saved);
    pick(c.id);
    auto step = data_of("zoom-step");
    ASSERT_EQ(step.size(), 1u);
    EXPECT_DOUBLE_EQ(step[0]["from"].get<double>(), c.from);
    EXPECT_DOUBLE_EQ(step[0]["to"].get<double>(), c.to);
    EXPECT_EQ(saved_zoom(), c.file);
  }
}

TEST_F(MenuTest, ActualSizeBringsEveryViewBackToOne) {
  write_text(data_dir() / "zoom-level", "1.3");
  // Writing the file does not touch the open views, so they are zoomed by hand; otherwise they
  // would already stand at 1.0 and the checks below would prove nothing.
  for (const char* l : {"cockpit", "carrier_fg"}) ASSERT_TRUE(app_->webview(l)->set_zoom(1.3));
  pick("zav-zoom-reset");
  EXPECT_EQ(data_of("zoom-step").at(0),
            (fw::Json{{"source", "menu-or-keys"}, {"from", 1.3}, {"to", 1.0}}));
  EXPECT_EQ(saved_zoom(), "1");
  EXPECT_DOUBLE_EQ(zoom_of("cockpit"), 1.0);
  EXPECT_DOUBLE_EQ(zoom_of("carrier_fg"), 1.0);

  // Without a zoom file it runs in full all the same.
  fs::remove(data_dir() / "zoom-level");
  // With the old log gone, at(0) and the count of one below speak of the second reset alone.
  fs::remove(evidence_dir() / "fill-log.jsonl");
  pick("zav-zoom-reset");
  EXPECT_EQ(data_of("zoom-step").at(0)["from"], 1.0);
  EXPECT_EQ(saved_zoom(), "1");
  EXPECT_EQ(data_of("zoom-applied").size(), 1u);
}

// No zoom file exists at first, which counts as 1.0. The three keys then lead through 1.1, back to
// 1 and down to 0.9, each step starting from what the one before it saved.
TEST_F(MenuTest, AcceleratorsReachTheZoomPath) {
  ASSERT_TRUE(app_->trigger_accelerator("Ctrl+="));
  app_->pump();
  EXPECT_EQ(saved_zoom(), "1.1");
  ASSERT_TRUE(app_->trigger_accelerator("Ctrl+0"));
  app_->pump();
  EXPECT_EQ(saved_zoom(), "1");
  ASSERT_TRUE(app_->trigger_accelerator("Ctrl+-"));
  app_->pump();
  EXPECT_EQ(saved_zoom(), "0.9");
}

TEST_F(MenuTest, ReloadConsoleReloadsTheSplashAndRestartRestarts) {
  auto cockpit = app_->headless_webview("cockpit");
  // The generation is compared with its earlier value because the page has loaded before; a rise
  // of exactly one means a single reload. The restart count is read between the two picks to show
  // that reloading the console does not restart the application.
  const auto before = cockpit->page_generation();
  pick("zav-reload-cockpit");
  EXPECT_EQ(cockpit->page_generation(), before + 1);
  EXPECT_EQ(cockpit->url(), fw::local_url("connecting.html"));
  EXPECT_EQ(app_->restarts(), 0);
  pick("zav-relaunch");
  EXPECT_EQ(app_->restarts(), 1);
}

TEST_F(MenuTest, CarrierItemsDoNothingWhileNoCarrierTabIsOpen) {
  // The dock has no open tab (it opens none yet): the carrier items and the
  // carrier reload change no page and write nothing.
  auto fg = app_->headless_webview("carrier_fg");
  // An unchanged generation shows that no item loaded a page, and the empty list of evals that
  // none ran a script in it.
  const auto generation = fg->page_generation();
  for (const char* id :
       {"zav-carrier-back", "zav-carrier-forward", "zav-carrier-home", "zav-reload-carrier"})
    pick(id);
  EXPECT_EQ(fg->page_generation(), generation);
  EXPECT_TRUE(app_->evals("carrier_fg").empty());
  EXPECT_TRUE(records().empty());
}

TEST_F(MenuTest, OtherIdsAreIgnored) {
  // Ids are matched whole and by case, so a trailing space, capitals, a mere prefix or an empty id
  // picks nothing. The handler is called directly because pick() insists that the id is found.
  for (const char* id : {"zav-zoom-in ", "ZAV-ZOOM-IN", "zav-zoom", ""}) shell::on_menu(*app_, id);
  app_->pump();
  EXPECT_FALSE(fs::exists(data_dir() / "zoom-level"));
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(app_->restarts(), 0);
}

// The window pointer is taken before the close and kept, so the install runs on a window that is
// already closed. The failure shows up as one record with a non-empty error text, and the call
// returns normally.
TEST_F(MenuTest, AFailedInstallIsLoggedAndTheAppGoesOn) {
  ASSERT_TRUE(app_->create_window({.label = "gone"}));
  auto gone = app_->window("gone");
  ASSERT_TRUE(gone->close());
  shell::install_refresh_menu(*gone);
  auto errors = data_of("refresh-menu-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0]["error"].get<std::string>().empty());
}

}  // namespace
}  // namespace shell_core_test
