// The quiet road: the check that keeps one pending update, the install that
// saves the agent's place first, and the loop that installs only on the
// second quiet pass in a row.
#include "road_fixture.h"

#include <thread>

namespace updates_test {
namespace {

using namespace std::chrono_literals;

void pend(const std::string& version, std::shared_ptr<FakeService> service) {
  *updates::QUIET_PENDING.lock() = updates::QuietPending{release(version), "bytes of " + version, std::move(service)};
}
std::optional<std::string> pending() {
  auto slot = updates::QUIET_PENDING.lock();
  return *slot ? std::optional<std::string>((*slot)->update.version) : std::nullopt;
}

TEST_F(RoadTest, QuietCheckKeepsOnePendingUpdate) {
  service_->checked = std::optional<updates::Release>(release("0.2.0"));
  updates::quiet_check(deps());
  EXPECT_EQ(pending(), "0.2.0");
  EXPECT_EQ(stages(), (std::vector<std::string>{"found", "downloaded"}));
  EXPECT_EQ(records().back(), (fw::Json{{"bytes", 16}, {"from", "0.1.89"}, {"road", "quiet"}, {"stage", "downloaded"}, {"to", "0.2.0"}}));
  EXPECT_EQ(timeouts_, std::vector<std::chrono::seconds>{30s});

  // The same version again: nothing at all.
  updates::quiet_check(deps());
  EXPECT_EQ(service_->downloads, 1);
  EXPECT_EQ(records().size(), 2u);

  // Another version whose download fails: the earlier one stays.
  service_->checked = std::optional<updates::Release>(release("0.3.0"));
  service_->downloaded = fw::err("the archive's signature does not verify");
  updates::quiet_check(deps());
  EXPECT_EQ(pending(), "0.2.0");
  EXPECT_EQ(stages().back(), "download-failed");

  // Another version that arrives replaces it, higher or not.
  service_->checked = std::optional<updates::Release>(release("0.1.95"));
  service_->downloaded = std::string("other");
  updates::quiet_check(deps());
  EXPECT_EQ(pending(), "0.1.95");
  EXPECT_TRUE(heard().empty()) << "the quiet road tells the pages nothing";
  EXPECT_EQ(updates::UPDATE_STATE.load(), updates::kUpdatePending);
}

TEST_F(RoadTest, QuietCheckSetUpFailuresAreNoUpdater) {
  env_->set("ZAV_UPDATE_ENDPOINT", "");
  setup_error_ = updates::ServiceSetupError{updates::ServiceSetupError::Step::Unparseable, "not an absolute address: "};
  updates::quiet_check(deps());
  EXPECT_EQ(records().back(), (fw::Json{{"error", "endpoint: not an absolute address: "}, {"on", "0.1.89"}, {"road", "quiet"}, {"stage", "no-updater"}}));
  EXPECT_EQ(endpoint_, std::optional<std::string>(""));
}

TEST_F(RoadTest, QuietInstallSavesThePlaceThenInstalls) {
  ASSERT_TRUE(app_->navigate("cockpit", "https://cockpit.test/calls/7?tab=notes"));
  pend("0.2.0", service_);
  updates::quiet_install(*app_, deps());
  EXPECT_EQ(service_->installs, std::vector<std::string>{"bytes of 0.2.0"});
  EXPECT_EQ(relaunches_, 1);
  EXPECT_FALSE(pending());
  EXPECT_EQ(stages(), (std::vector<std::string>{"place-saved", "installing", "installed"}));
  EXPECT_EQ(records()[0], (fw::Json{{"ok", true}, {"road", "quiet"}, {"stage", "place-saved"},
                                    {"url", "https://cockpit.test/ (2 path segments, query dropped)"}, {"window", true}}));
  auto restore = updates::quietupdate1::parse_restore(test_support::slurp(restore_file()));
  ASSERT_TRUE(restore);
  EXPECT_EQ(restore->url, "https://cockpit.test/calls/7?tab=notes");
  EXPECT_EQ(restore->from, "0.1.89");
  EXPECT_EQ(restore->to, "0.2.0");
  ASSERT_TRUE(restore->window);
  EXPECT_EQ((*restore->window)[2], 1200);
  EXPECT_EQ((*restore->window)[3], 800);
  // The next start takes it back once, on the cockpit's origin.
  auto taken = updates::quiet_take_place();
  ASSERT_TRUE(taken);
  EXPECT_EQ(updates::quietupdate1::restore_url(*taken, "https://cockpit.test", base::now_ms()), taken->url);
  EXPECT_FALSE(fs::exists(restore_file()));
}

TEST_F(RoadTest, AFailedQuietInstallLeavesNoRestoreAndNothingPending) {
  pend("0.2.0", service_);
  service_->installed = fw::err("cannot swap in the new version: Permission denied");
  updates::quiet_install(*app_, deps());
  EXPECT_EQ(relaunches_, 0);
  EXPECT_FALSE(fs::exists(restore_file()));
  EXPECT_FALSE(pending());
  EXPECT_EQ(records().back(), (fw::Json{{"error", "cannot swap in the new version: Permission denied"}, {"on", "0.1.89"},
                                        {"road", "quiet"}, {"stage", "install-failed"}, {"version", "0.2.0"}}));
  // Nothing pending: silence.
  updates::quiet_install(*app_, deps());
  EXPECT_EQ(records().size(), 3u);
}

TEST(RestoreFile, IsCompactOrderedAndReadsBack) {
  updates::quietupdate1::Restore r{"https://c.test/a", 1700000000123, "0.1.89", "0.2.0",
                                    std::array<double, 4>{-10.5, 20, 1600, 1000}};
  EXPECT_EQ(updates::quietupdate1::restore_text(r),
            R"({"url":"https://c.test/a","at_ms":1700000000123,"from":"0.1.89","to":"0.2.0","window":[-10.5,20.0,1600.0,1000.0]})");
  r.window.reset();
  EXPECT_EQ(updates::quietupdate1::restore_text(r),
            R"({"url":"https://c.test/a","at_ms":1700000000123,"from":"0.1.89","to":"0.2.0","window":null})");
  auto back = updates::quietupdate1::parse_restore(updates::quietupdate1::restore_text(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at_ms, r.at_ms);
}

// The loop on a driven clock: a quiet pass, then a busy one restarts the
// count; two quiet passes in a row install.
class QuietLoopTest : public RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    clock_ = &manual_;
    env_->set("ZAV_QUIETUPDATE1_EVERY_S", "20");
  }
  void TearDown() override {
    stop();
    RoadTest::TearDown();
  }
  void start() {
    loop_ = std::thread([this, d = deps(), app = std::shared_ptr<fw::App>(app_)]() mutable {
      updates::quiet_update_loop(std::move(app), d);
    });
  }
  void stop() {
    if (!loop_.joinable()) return;
    app_.reset();
    while (!done()) manual_.advance(1h);
    loop_.join();
  }
  bool done() {
    std::this_thread::sleep_for(1ms);
    return !loop_.joinable() || manual_.sleepers() == 0;
  }
  // Lets the loop reach its next sleep, then moves the clock past it.
  void step(std::chrono::milliseconds by) {
    ASSERT_TRUE(manual_.wait_for_sleepers(1, 5s));
    manual_.advance(by);
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(manual_.wait_for_sleepers(1, 5s));
  }
  void report(bool busy) {
    fw::Caller cockpit{"main", "cockpit", {}};
    (void)updates::command::quiet_update_report(cockpit, true, busy, false, 600'000);
  }
  int probes() {
    app_->pump();
    int n = 0;
    for (auto& s : app_->evals("cockpit")) n += s == "window.__zavQuietProbe&&window.__zavQuietProbe()";
    return n;
  }

  fw::ManualClock manual_;
  std::thread loop_;
};

TEST_F(QuietLoopTest, InstallsOnTheSecondQuietPassInARow) {
  service_->checked = std::optional<updates::Release>(release("0.2.0"));
  start();
  step(20s);  // the first check is due: it downloads
  EXPECT_EQ(pending(), "0.2.0");
  EXPECT_EQ(probes(), 1) << "the pass that downloads asks for a report at once";
  step(5s);  // probe wait: no report yet
  EXPECT_EQ(stages().back(), "waiting");
  EXPECT_EQ(records().back()["why"], fw::Json::array({"no-report"}));

  report(false);
  step(60s);
  step(5s);  // quiet pass 1
  report(true);
  step(60s);
  step(5s);  // a live call: the count starts again
  EXPECT_EQ(records().back()["why"], fw::Json::array({"call"}));
  report(false);
  step(60s);
  step(5s);  // quiet pass 1
  EXPECT_TRUE(service_->installs.empty());
  report(false);
  step(60s);
  manual_.advance(5s);  // quiet pass 2: installs
  // The place is read on the main loop, then the 150 ms pause before the
  // relaunch runs on the driven clock.
  for (int i = 0; i < 2000 && relaunches_ == 0; ++i) {
    app_->pump();
    if (manual_.sleepers() > 0) manual_.advance(150ms);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(relaunches_, 1);
  EXPECT_EQ(service_->installs.size(), 1u);
  EXPECT_GE(probes(), 4);
  EXPECT_EQ(stages().front(), "armed");
  EXPECT_EQ(records().front()["first_ask_in_s"], 20);
}

}  // namespace
}  // namespace updates_test
