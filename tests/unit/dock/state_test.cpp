// Two applications side by side in one process: each keeps a dock of its
// own. What one is told is seen in its own tables and answers and never in
// the other's, and each stamps what it keeps with its own clock.
#include "dock/routing.h"
#include "dock_fixture.h"

#include <algorithm>
#include <functional>

namespace dock_test {
namespace {

// Both go into the one report that report_pdf_page sends: the first as the page's address, the
// second as the PDF found there, which reported_pdf_url has to hand back.
constexpr const char* kDocs = "https://portal.fglife-sales.test/Docs";
constexpr const char* kPdf = "https://portal.fglife-sales.test/a.pdf";

// The base's app_ is the application that gets told things, and other_ is the bystander that must
// stay unchanged. Each runs on a clock of its own, clock_ and other_clock_.
class TwoDocksTest : public DockTest {
 protected:
  void TearDown() override {
    end(other_);
    DockTest::TearDown();
  }

  // A new pair, each with its registry read once already: both start from
  // the same `dock-active` in the shared data folder, whatever one of them
  // writes there later.
  void fresh_pair() {
    // On the first call other_ is still empty, so end has to accept an empty pointer. On later
    // calls this ends the bystander of the case before.
    end(other_);
    make_app();
    other_ = new_app(other_clock_, 1000, 700);
    // This comparison is also the first read spoken of above. Without it the second application
    // might read `dock-active` only after the first had written it, and a shared file would look
    // like shared state.
    EXPECT_EQ(dock::dock_view(*app_).active, dock::dock_view(*other_).active);
  }

  // Static, so that its bare name can stand as the action in the case table. It takes the base
  // fw::App, to which a HeadlessApp reference converts.
  static void report_pdf_page(fw::App& app) {
    dock::carrier_page_impl(app, "carrier_fg",
                            dock::PageInfo{kDocs, "Docs", false, true, std::nullopt, kPdf, false});
  }

  // Members are destroyed in reverse order, so standing before other_ keeps this clock alive until
  // that pointer has gone.
  fw::ManualClock other_clock_{1'800'000'000'000};
  std::shared_ptr<fw::HeadlessApp> other_;
};

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// Each case pairs an action with a question about its trace. The question is put three times: to
// the told application before and after the action, and then to the other one.
TEST_F(TwoDocksTest, WhatOneApplicationsDockIsToldTheOtherNeverSees) {
  struct Case {
    const char* name;
    std::function<void(fw::HeadlessApp&)> act;
    std::function<bool(fw::HeadlessApp&)> seen;
  };
  const Case cases[] = {
      {"an opened carrier",
       [](fw::HeadlessApp& a) {
         dock::open_carrier(a, "fg", false);
         a.pump();
       },
       [](fw::HeadlessApp& a) {
         return has(dock::snapshot(a).live, "fg") && a.webview("carrier_fg") != nullptr;
       }},
      {"a shown dock", [](fw::HeadlessApp& a) { dock::set_dock_visible(a, true, false); },
       [](fw::HeadlessApp& a) { return dock::dock_front(a).visible; }},
      {"a page report", report_pdf_page,
       [](fw::HeadlessApp& a) { return dock::last_report_for(a, "fg").has_value(); }},
      {"a reported PDF", report_pdf_page,
       [](fw::HeadlessApp& a) { return dock::reported_pdf_url(a, "fg", 60) == kPdf; }},
      {"a logged page", report_pdf_page,
       [](fw::HeadlessApp& a) { return dock::state(a).PAGE_LOGGED.lock()->contains("fg"); }},
      {"a simulated zoom", [](fw::HeadlessApp& a) { dock::set_sim_zoom(a, 1.25); },
       [](fw::HeadlessApp& a) { return dock::placement_zoom(a) == 1.25; }},
      {"a placement clamped to the window",
       [](fw::HeadlessApp& a) {
         dock::open_carrier(a, "fg", false);
         // The x of -10 lies left of the window, which is what forces the clamp. The logged
         // placement below asks for the same size at x 10.
         dock::carrier_place(a, -10, 10, 300, 300);
         a.pump();
       },
       [](fw::HeadlessApp& a) { return dock::last_place_clamped(a); }},
      {"a logged placement",
       [](fw::HeadlessApp& a) {
         dock::open_carrier(a, "fg", false);
         dock::carrier_place(a, 10, 10, 300, 300);
         a.pump();
       },
       [](fw::HeadlessApp& a) { return dock::state(a).LAST_PLACE.lock()->contains("fg"); }},
      {"an armed F&G sign-in recovery", [](fw::HeadlessApp& a) { dock::arm_fg_signin_recovery(a); },
       [](fw::HeadlessApp& a) { return dock::state(a).FG_SIGNIN_RECOVERY_UNTIL.load() != 0; }},
      {"a stand-in",
       [](fw::HeadlessApp& a) {
         fw::NewWindowRequest req{kPdf};
         req.build = [](const fw::WindowOptions&, const fw::WebviewOptions&) -> fw::Status {
           return {};
         };
         (void)dock::routed_new_window_answer(a, "fg", "carrier_fg:doc", req);
       },
       [](fw::HeadlessApp& a) { return dock::state(a).STAND_IN_ALIVE.load() == 1; }},
      {"a sign-in wall",
       [](fw::HeadlessApp& a) {
         dock::login_wall_upkeep(
             a, "fg",
             dock::PageInfo{"https://identity.fglife-sales.test/u/login?state=abc", "Sign in", true,
                            true, std::nullopt, std::nullopt, false});
       },
       [](fw::HeadlessApp& a) { return dock::state(a).LOGIN_WALLS.lock()->contains("fg"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new pair for each case, since several cases open the same carrier or send the same report,
    // and a leftover would answer for the next one.
    fresh_pair();
    // A question already answered yes would prove nothing about the action, so this ends the whole
    // test and not just the case.
    ASSERT_FALSE(c.seen(*app_)) << "a new application already has it";
    c.act(*app_);
    EXPECT_TRUE(c.seen(*app_)) << "the application told does not keep it";
    EXPECT_FALSE(c.seen(*other_)) << "the other application sees it";
  }
}

TEST_F(TwoDocksTest, EachDockStampsWithItsOwnApplicationsClock) {
  fresh_pair();
  // Different steps for the two clocks, taken before anything is stamped, so that a stamp from the
  // wrong clock would not match.
  clock_.advance(5s);
  other_clock_.advance(7s);
  for (auto* a : {app_.get(), other_.get()}) {
    dock::arm_fg_signin_recovery(*a);
    report_pdf_page(*a);
  }
  // The deadline is 120'000 ms, or two minutes, after the arming: a clock reading 1'000'000 gives
  // 1'120'000.
  EXPECT_EQ(dock::state(*app_).FG_SIGNIN_RECOVERY_UNTIL.load(),
            static_cast<std::uint64_t>(clock_.system_ms()) + 120'000);
  EXPECT_EQ(dock::state(*other_).FG_SIGNIN_RECOVERY_UNTIL.load(),
            static_cast<std::uint64_t>(other_clock_.system_ms()) + 120'000);
  EXPECT_EQ(dock::state(*app_).PAGE_PDF_URLS.lock()->at("fg").at_ms,
            static_cast<std::uint64_t>(clock_.system_ms()));
  EXPECT_EQ(dock::state(*other_).PAGE_PDF_URLS.lock()->at("fg").at_ms,
            static_cast<std::uint64_t>(other_clock_.system_ms()));

  // A PDF report ages on its own application's clock alone.
  clock_.advance(61s);
  // The first report is now 61 s old against a limit of 60. The second clock has not moved since
  // its report, whose age is still 0.
  EXPECT_FALSE(dock::reported_pdf_url(*app_, "fg", 60));
  EXPECT_EQ(dock::reported_pdf_url(*other_, "fg", 60), kPdf);
}

}  // namespace
}  // namespace dock_test
