// What a portal page's report leaves behind: the page record, the PDF
// address, the arrival, the last report, and the carriers' statuses.
#include "dock/watch.h"
#include "dock_fixture.h"

namespace dock_test {
namespace {

class PageReportTest : public DockTest {
 protected:
  void SetUp() override {
    DockTest::SetUp();
    make_app();
  }
  // Sends one report through the same function the pages' reports reach, then pumps, so that work
  // queued for the main thread is done before a test looks. The cookie age is left empty and
  // `touched` false in every report.
  void report(const std::string& label, const std::string& href, bool password, bool ready = true,
              std::optional<std::string> pdf = std::nullopt, const std::string& title = "T") {
    dock::carrier_page_impl(
        *app_, label,
        dock::PageInfo{href, title, password, ready, std::nullopt, std::move(pdf), false});
    app_->pump();
  }
  // Returns a copy, and nullopt when no status was ever recorded, which is different from a
  // recorded "unknown". The lock is released on return, so a test can lock DOCK again straight
  // after.
  std::optional<std::string> status(const std::string& id) {
    auto d = state().DOCK.lock();
    auto it = d->statuses.find(id);
    if (it == d->statuses.end()) return std::nullopt;
    return it->second;
  }
};

TEST_F(PageReportTest, APageIsLoggedOncePerAddressAndTitleAndItsPdfFollowsEachReport) {
  const std::string docs = "https://portal.fglife-sales.test/Docs";
  // The PDF address is stored at once, without the blanks around it, even though this page is
  // still loading. Arrival, last report and address wait for a finished page.
  report("carrier_fg", docs, false, false, " https://portal.fglife-sales.test/a.pdf ");
  EXPECT_EQ(state().PAGE_PDF_URLS.lock()->at("fg").url, "https://portal.fglife-sales.test/a.pdf");
  EXPECT_FALSE(state().DOCK.lock()->arrived.contains("fg"))
      << "a page still loading has not arrived";
  EXPECT_FALSE(dock::last_report_for(app(), "fg"));
  EXPECT_FALSE(state().DOCK.lock()->urls.contains("fg")) << "nor is it handed to the address watch";

  // An old address is put back before each round, so each of the three forms has to remove it by
  // itself.
  for (const std::optional<std::string>& gone :
       {std::optional<std::string>(""), std::optional<std::string>("  "),
        std::optional<std::string>()}) {
    (*state().PAGE_PDF_URLS.lock())["fg"] = {"https://x.test/old.pdf", 1};
    report("carrier_fg", docs, false, true, gone);
    EXPECT_FALSE(state().PAGE_PDF_URLS.lock()->contains("fg"))
        << "a blank or missing PDF address removes the old one";
  }
  report("carrier_fg", docs, false, true, std::nullopt, "Other title");
  // Five reports so far give two entries: one for title `T`, one for `Other title`. Four of them
  // were finished pages, yet the carrier arrived just once, because the arrival is remembered
  // until something erases it.
  EXPECT_EQ(logged("page").size(), 2u)
      << "the same address and title log once; a new title logs again";
  EXPECT_EQ(logged("dock-arrived").size(), 1u);

  // Recovery's forgetting the arrival makes the next finished page arrive
  // again; a close and reopen on the same page logs no new page.
  state().DOCK.lock()->arrived.erase("fg");
  report("carrier_fg", docs, false, true, std::nullopt, "Other title");
  EXPECT_EQ(logged("dock-arrived").size(), 2u);
  EXPECT_EQ(logged("page").size(), 2u);
}

TEST_F(PageReportTest, ASignInFormMarksTheCarrierWhoseFormItIs) {
  struct Case {
    const char* name;
    std::string label;
    std::string href;
    std::optional<std::string> marked;  // the carrier turned "out"
  };
  // The platform's host is shared by carriers, so it is charged to the carrier of the reporting
  // tab. A carrier's own host wins over the tab: a `carrier_fg` tab showing moo's sign-in page
  // marks moo.
  const Case cases[] = {
      {"the platform counts for the tab's own carrier", "carrier_fg",
       "https://app.ipipeline-eapp.test/login", "fg"},
      {"another carrier's sign-in host", "carrier_fg",
       "https://login.mutualofomaha-producer.test/signin", "moo"},
      {"an address no carrier claims", "carrier_fg", "https://elsewhere.test/login", std::nullopt},
      // Without a carrier of its own the platform is National Life's.
      {"a tab of no carrier on the platform", "cockpit2", "https://app.ipipeline-eapp.test/login",
       "nationallife"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application for each case: the checks for no statuses and for exactly one address
    // would otherwise see what an earlier case left.
    make_app();
    {
      // Both streaks are seeded so that their removal can be seen. The inner braces release DOCK
      // before `report` runs, which needs it to record the status.
      auto d = state().DOCK.lock();
      for (const char* id : {"fg", "moo"}) {
        d->in_streak[id] = 1;
        d->out_streak[id] = 1;
      }
    }
    // Counted beforehand, so that only the events this report emits are compared.
    const auto events = dock_events().size();
    report(c.label, c.href, true);
    if (c.marked) {
      EXPECT_EQ(status(*c.marked), "out");
      EXPECT_EQ(dock_events().size(), events + 1) << "a status change emits";
      auto d = state().DOCK.lock();
      EXPECT_FALSE(d->in_streak.contains(*c.marked) || d->out_streak.contains(*c.marked))
          << "counting starts over";
    } else {
      EXPECT_TRUE(state().DOCK.lock()->statuses.empty());
      EXPECT_EQ(state().DOCK.lock()->urls.size(), 1u)
          << "the address goes to the address watch instead";
    }
  }
  // A form still loading carries no opinion.
  make_app();
  // The same address as in the first case, but not ready: what marked fg there must change nothing
  // here.
  report("carrier_fg", "https://app.ipipeline-eapp.test/login", true, false);
  EXPECT_TRUE(state().DOCK.lock()->statuses.empty());
}

// A signed-in page's report is one sighting: the status follows only from
// the watcher's next one.
TEST_F(PageReportTest, ASignedInPagesReportAloneSignsNobodyIn) {
  const std::string welcome = "https://portal.fglife-sales.test/Home/Home";
  report("carrier_fg", welcome, false);
  EXPECT_EQ(status("fg"), std::nullopt) << "signed in on the report alone";
  // The second sighting of the same page. Together with the report's it makes two, and that turns
  // the status to "in".
  dock::note_url(*app_, "fg", "fg", welcome);
  EXPECT_EQ(status("fg"), "in");
}

TEST_F(PageReportTest, AStatusChangesOnceAndSignedInResetsOnlyTheCarriersKeychainSlot) {
  // `moo_winflex` begins with the carrier's id but is a slot of its own. It must keep its 2 while
  // `moo` goes to 0, so the reset has to go by the exact key.
  board().edit_keychain_presses([&](auto& presses) {
    presses = {{"moo", 3}, {"moo_winflex", 2}, {"fg", 1}};
  });
  env_->set("ZAV_DEBUG", "");
  testing::internal::CaptureStdout();
  // The second call repeats the status and must do nothing: the captured output holds one line,
  // and one event is counted after the pump.
  dock::set_status(*app_, "moo", "in");
  dock::set_status(*app_, "moo", "in");
  const std::string out = testing::internal::GetCapturedStdout();
  app_->pump();
  EXPECT_EQ(out, "[login] moo            in\n");
  EXPECT_EQ(dock_events().size(), 1u);
  EXPECT_EQ(board().keychain_presses(),
            (std::map<std::string, std::uint32_t>{{"moo", 0}, {"moo_winflex", 2}, {"fg", 1}}));
  // Going out is a change again and emits a second event, but it does not touch the press count,
  // which stays at 0.
  dock::set_status(*app_, "moo", "out");
  app_->pump();
  EXPECT_EQ(dock_events().size(), 2u);
  EXPECT_EQ(board().keychain_presses().at("moo"), 0u);
}

}  // namespace
}  // namespace dock_test
