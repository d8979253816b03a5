// The live socket's pushes toward a stalled main thread: a burst of 10,000
// leaves one drain job and at most the queue's room waiting, the rest are
// dropped and counted in one overflow record per burst.
#include "cockpit_link/live_pushes.h"

#include "cockpit_link_fixture.h"
#include "framework/headless/headless_app.h"

#include <gtest/gtest.h>

#include <thread>

namespace cockpit_link {
namespace {

class LivePushQueue : public CockpitLinkServerTest {
 protected:
  void SetUp() override {
    CockpitLinkServerTest::SetUp();
    fw::AppSpec spec;
    spec.info = {"Zav Helmora Staging", "0.1.89", "com.orvanel.helmora.desktop.staging"};
    app_ = fw::HeadlessApp::create(spec);
    pushes_ =
        LivePushes::create(app_, [this](fw::App&, const std::shared_ptr<const std::string>& push) {
          emitted_.push_back(fw::parse_json(*push).value_or(fw::Json()));
        });
  }
  void TearDown() override {
    pushes_.reset();
    app_.reset();
    CockpitLinkServerTest::TearDown();
  }

  // The socket's side: a burst from a thread of its own while the main
  // thread runs nothing.
  void burst(int n) {
    std::thread([&] {
      for (int i = 0; i < n; ++i) pushes_->offer(fw::Json{{"n", i}});
    }).join();
  }
  std::vector<fw::Json> overflows() const {
    std::vector<fw::Json> out;
    for (auto& r : records())
      if (r["kind"] == "live-socket-overflow") out.push_back(r["data"]);
    return out;
  }

  std::shared_ptr<fw::HeadlessApp> app_;
  std::shared_ptr<LivePushes> pushes_;
  std::vector<fw::Json> emitted_;
};

TEST_F(LivePushQueue, ABurstAgainstAStalledMainThreadStaysBounded) {
  burst(10'000);
  EXPECT_EQ(pushes_->waiting(), LivePushes::kCapacity);
  EXPECT_TRUE(overflows().empty()) << "the count goes out when the burst has drained";

  EXPECT_EQ(app_->pump(), 1u) << "one drain job, not one job per push";
  ASSERT_EQ(emitted_.size(), LivePushes::kCapacity);
  EXPECT_EQ(emitted_.front(), (fw::Json{{"n", 0}}));
  EXPECT_EQ(emitted_.back(), (fw::Json{{"n", LivePushes::kCapacity - 1}}));
  auto once = overflows();
  ASSERT_EQ(once.size(), 1u);
  EXPECT_EQ(once[0]["dropped"], 10'000 - LivePushes::kCapacity);

  // The next burst is a burst of its own; one within the room drops nothing.
  burst(300);
  app_->pump();
  burst(10);
  app_->pump();
  auto twice = overflows();
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[1]["dropped"], 300 - LivePushes::kCapacity);
  EXPECT_EQ(emitted_.size(), 2 * LivePushes::kCapacity + 10);
  EXPECT_EQ(pushes_->waiting(), 0u);
}

// The pages get each push as the text written on the socket's thread, in
// arrival order, and a page that is no push target gets none.
TEST_F(LivePushQueue, TheDefaultEmitHandsTheWrittenTextToThePushTargets) {
  auto pushes = LivePushes::create(app_);
  ASSERT_TRUE(app_->create_window({.label = "main"}));
  for (const char* label : {"cockpit", "stranger"}) {
    ASSERT_TRUE(app_->window("main")->add_webview({.label = label}));
    auto nav = app_->load_now(label, "zav://localhost/");
    ASSERT_TRUE(nav && *nav);
    ASSERT_TRUE(app_->invoke(label, "event:listen", fw::Json{{"event", "zav-push"}}).ok());
  }
  const fw::Json first = {{"type", "quote"}, {"text", std::string("a\xff\"</script>")}};
  const fw::Json second = {{"type", "bench"}, {"seq", 2}};
  std::thread([&] {
    pushes->offer(first);
    pushes->offer(second);
  }).join();
  app_->pump();
  auto got = app_->events("cockpit");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "zav-push");
  EXPECT_EQ(got[0].payload_text, fw::dump_json(first));
  EXPECT_EQ(got[1].payload_text, fw::dump_json(second));
  EXPECT_TRUE(app_->events("stranger").empty());
}

TEST_F(LivePushQueue, PushesAfterTheLoopEndedAreLetGo) {
  app_->exit(0);
  app_->pump();
  burst(10);
  EXPECT_EQ(pushes_->waiting(), 0u);
  EXPECT_TRUE(emitted_.empty());
}

}  // namespace
}  // namespace cockpit_link
