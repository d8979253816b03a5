// The companion whose web process ends is loaded again at the page it
// showed, as a fresh load after a pause, and given up after the bound on the
// App's clock.

#include "base/lost_process.h"
#include "base/scrub.h"
#include "documents/render_capture.h"
#include "road_rig.h"
#include "support/files.h"

#include <gtest/gtest.h>

namespace documents::testing {
namespace {

using namespace std::chrono_literals;

class CompanionLoss : public RoadRig {
 protected:
  void SetUp() override {
    RoadRig::SetUp();
    if (HasFatalFailure()) return;
    // The rig's application on the driven clock.
    fw::AppSpec spec;
    spec.info = {"zav test", "0", "zav.test"};
    spec.clock = &clock_;
    app_ = fw::HeadlessApp::create(std::move(spec));
    ASSERT_TRUE(app_->create_window({.label = "main", .width = 1280, .height = 800}).ok());
    ASSERT_TRUE(fgread2_ensure_companion_on_main(*app_).ok());
    app_->pump();
    view_ = app_->headless_webview(kCompanionLabel);
    ASSERT_TRUE(view_);
  }
  // The process ends; with `nth`, the pause before the nth reload in a row
  // is passed and the reload has had its turn.
  void lose(std::optional<std::size_t> nth) {
    const std::size_t loads = view_->loads().size();
    ASSERT_TRUE(app_->end_web_process(kCompanionLabel, "crashed").ok());
    app_->pump();
    if (!nth) return;
    ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s)) << "no reload waits its pause";
    clock_.advance(base::lost_process_pause(*nth));
    ASSERT_TRUE(app_->pump_until([&] { return view_->loads().size() > loads; }, 3s));
    app_->pump();
  }
  std::vector<fw::Json> logged(const std::string& kind) const {
    return test_support::logged(test_support::PrivateFolders{dir_}.evidence(), kind);
  }

  std::shared_ptr<fw::HeadlessWebview> view_;
};

TEST_F(CompanionLoss, TheCompanionComesBackOnItsPageAndStopsAtTheBound) {
  const std::string doc = kHome + "/moo/wfw_imagefetch.aspx?id=7";
  auto went = app_->navigate(kCompanionLabel, doc, fw::NavigationType::FormSubmit);
  ASSERT_TRUE(went.ok() && *went);
  const std::size_t loads = view_->loads().size();

  ASSERT_NO_FATAL_FAILURE(lose(0));
  auto after = view_->loads();
  ASSERT_EQ(after.size(), loads + 1);
  EXPECT_EQ(after.back().url, doc);
  EXPECT_EQ(after.back().type, fw::NavigationType::Other);
  // The fresh page is the one the capture now reads.
  EXPECT_EQ(companion_page_refusal(*app_), std::nullopt);
  EXPECT_EQ(logged("web-process-recovered"), (std::vector<fw::Json>{{{"attempt", 1},
                                                                     {"reason", "crashed"},
                                                                     {"url", base::redact_url(doc)},
                                                                     {"view", kCompanionLabel}}}));

  for (int i = 1; i <= base::kProcessRecoveries; ++i) {
    clock_.advance(5s);
    ASSERT_NO_FATAL_FAILURE(
        lose(i < base::kProcessRecoveries ? std::optional<std::size_t>(i) : std::nullopt));
  }
  EXPECT_EQ(view_->loads().size(), loads + base::kProcessRecoveries);
  ASSERT_EQ(logged("web-process-gave-up").size(), 1u);
  EXPECT_EQ(logged("web-process-gave-up")[0]["view"], kCompanionLabel);
  EXPECT_EQ(companion_page_refusal(*app_), "the companion's page failed to load");
}

}  // namespace
}  // namespace documents::testing
