// The quiet road: the check that keeps one pending update, the install that
// saves the agent's place first, and the loop that installs only on the
// second quiet pass in a row.
#include "dock/registry.h"
#include "dock/state.h"
#include "framework/threads.h"
#include "road_fixture.h"
#include "update_kit.h"

#include <future>
#include <thread>

namespace updates_test {
namespace {

using namespace std::chrono_literals;

void pend(fw::App& app, const std::string& version, std::shared_ptr<FakeService> service) {
  *updates::state(app).QUIET_PENDING.lock() =
      updates::QuietPending{release(version), "bytes of " + version, std::move(service)};
}
std::optional<std::string> pending(fw::App& app) {
  auto slot = updates::state(app).QUIET_PENDING.lock();
  return *slot ? std::optional<std::string>((*slot)->update.version) : std::nullopt;
}

TEST_F(RoadTest, QuietCheckKeepsOnePendingUpdate) {
  service_->checked = std::optional<updates::Release>(release("0.2.0"));
  updates::quiet_check(*app_, deps());
  EXPECT_EQ(pending(*app_), "0.2.0");
  EXPECT_EQ(stages(), (std::vector<std::string>{"found", "downloaded"}));
  EXPECT_EQ(records().back(), (fw::Json{{"bytes", 16},
                                        {"from", "0.1.89"},
                                        {"road", "quiet"},
                                        {"stage", "downloaded"},
                                        {"to", "0.2.0"}}));
  EXPECT_EQ(timeouts_, std::vector<std::chrono::seconds>{30s});

  // The same version again: nothing at all.
  updates::quiet_check(*app_, deps());
  EXPECT_EQ(service_->downloads, 1);
  EXPECT_EQ(records().size(), 2u);

  // Another version whose download fails: the earlier one stays.
  service_->checked = std::optional<updates::Release>(release("0.3.0"));
  service_->downloaded = fw::err("the archive's signature does not verify");
  updates::quiet_check(*app_, deps());
  EXPECT_EQ(pending(*app_), "0.2.0");
  EXPECT_EQ(stages().back(), "download-failed");

  // A newer version that arrives replaces it.
  service_->checked = std::optional<updates::Release>(release("0.3.0"));
  service_->downloaded = std::string("other");
  updates::quiet_check(*app_, deps());
  EXPECT_EQ(pending(*app_), "0.3.0");
  EXPECT_TRUE(heard().empty()) << "the quiet road tells the pages nothing";
  EXPECT_EQ(updates::state(*app_).UPDATE_STATE.load(), updates::kUpdatePending);
}

// An offer is taken only when it is newer than the running version and than
// the pending update: whatever the service answers, no downgrade is kept.
struct Offer {
  const char* name;
  const char* pending;  // "" for none
  const char* offered;
  const char* kept;  // pending afterwards, "" for none
  std::vector<std::string> stages;
};

TEST_F(RoadTest, QuietCheckTakesOnlyAVersionNewerThanRunningAndPending) {
  const Offer cases[] = {
      {"older than running", "", "0.1.80", "", {"current"}},
      {"the running version itself", "", "0.1.89-11", "", {"current"}},
      {"an earlier pre-release of the running version", "", "0.1.89-10", "", {"current"}},
      {"the final release of the running version", "", "0.1.89", "0.1.89", {"found", "downloaded"}},
      {"older than pending", "0.2.0", "0.1.95", "0.2.0", {}},
      {"equal to pending", "0.2.0", "0.2.0", "0.2.0", {}},
      {"equal to pending but for build metadata", "0.2.0", "0.2.0+build.7", "0.2.0", {}},
      {"a pre-release of the pending version", "0.2.0", "0.2.0-rc.1", "0.2.0", {}},
      {"newer than pending", "0.2.0", "0.2.1", "0.2.1", {"found", "downloaded"}},
      {"newer than running, nothing pending", "", "0.1.90", "0.1.90", {"found", "downloaded"}},
  };
  for (const Offer& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    if (*c.pending) pend(*app_, c.pending, service_);
    service_->checked = std::optional<updates::Release>(release(c.offered));
    updates::quiet_check(*app_, deps());
    EXPECT_EQ(pending(*app_).value_or(""), c.kept);
    EXPECT_EQ(stages(), c.stages);
    EXPECT_EQ(service_->downloads, c.stages.empty() || c.stages[0] == "current" ? 0 : 1)
        << "nothing older is fetched";
  }
}

// The start-up road hands a find made after the gate's ceiling to the quiet
// road under the same rule: a newer pending update stays.
TEST_F(RoadTest, ADeferredStartUpFindDoesNotReplaceANewerPendingUpdate) {
  pend(*app_, "0.3.0", service_);
  updates::state(*app_).UPDATE_STATE.store(updates::kUpdateSettled);
  service_->checked = std::optional<updates::Release>(release("0.2.0"));
  updates::run_update_check(app_, deps());
  EXPECT_EQ(pending(*app_), "0.3.0");
  EXPECT_EQ(service_->downloads, 0);
  EXPECT_EQ(stages(), (std::vector<std::string>{"found", "deferred"}));
}

TEST_F(RoadTest, QuietCheckSetUpFailuresAreNoUpdater) {
  env_->set("ZAV_UPDATE_ENDPOINT", "");
  real_setup_ = true;
  updates::quiet_check(*app_, deps());
  EXPECT_EQ(records().back(), (fw::Json{{"error", "endpoint: not an absolute address: "},
                                        {"on", "0.1.89"},
                                        {"road", "quiet"},
                                        {"stage", "no-updater"}}));
  EXPECT_EQ(endpoint_, std::optional<std::string>(""));
}

TEST_F(RoadTest, QuietInstallSavesThePlaceThenInstalls) {
  ASSERT_TRUE(app_->navigate("cockpit", "https://cockpit.test/calls/7?tab=notes"));
  pend(*app_, "0.2.0", service_);
  const mode_t umask_before = ::umask(0);
  updates::quiet_install(*app_, deps());
  ::umask(umask_before);
  // It holds the agent's page address: the user's alone, whatever the umask.
  struct stat st {};
  ASSERT_EQ(::lstat(restore_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(service_->installs, std::vector<std::string>{"bytes of 0.2.0"});
  EXPECT_EQ(relaunches_, 1);
  EXPECT_FALSE(pending(*app_));
  EXPECT_EQ(stages(), (std::vector<std::string>{"place-saved", "installing", "installed"}));
  EXPECT_EQ(records()[0],
            (fw::Json{{"ok", true},
                      {"road", "quiet"},
                      {"stage", "place-saved"},
                      {"url", "https://cockpit.test/ (2 path segments, query dropped)"},
                      {"window", true}}));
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
  EXPECT_EQ(updates::quietupdate1::restore_url(*taken, "https://cockpit.test", base::now_ms()),
            taken->url);
  EXPECT_FALSE(fs::exists(restore_file()));
}

TEST_F(RoadTest, AFailedQuietInstallLeavesNoRestoreAndNothingPending) {
  pend(*app_, "0.2.0", service_);
  service_->installed = fw::err("cannot swap in the new version: Permission denied");
  updates::quiet_install(*app_, deps());
  EXPECT_EQ(relaunches_, 0);
  EXPECT_FALSE(fs::exists(restore_file()));
  EXPECT_FALSE(pending(*app_));
  EXPECT_EQ(records().back(),
            (fw::Json{{"error", "cannot swap in the new version: Permission denied"},
                      {"on", "0.1.89"},
                      {"road", "quiet"},
                      {"stage", "install-failed"},
                      {"version", "0.2.0"}}));
  // Nothing pending: silence.
  updates::quiet_install(*app_, deps());
  EXPECT_EQ(records().size(), 3u);
}

// The main thread does not answer the place reading in time: installing now
// would lose the agent's page on the relaunch, so the update waits.
TEST_F(RoadTest, AQuietInstallWhoseWindowReadTimesOutInstallsNothing) {
  pend(*app_, "0.2.0", service_);
  auto d = deps();
  d.place_read_limit = 1ms;
  // This thread is the main thread and does not pump while the install runs.
  std::thread([&] { updates::quiet_install(*app_, d); }).join();
  EXPECT_TRUE(service_->installs.empty());
  EXPECT_EQ(relaunches_, 0);
  EXPECT_EQ(pending(*app_), "0.2.0") << "kept for the next quiet pass";
  EXPECT_FALSE(fs::exists(restore_file()));
  EXPECT_TRUE(stages().empty());
}

// A prefix that holds another program's file is never swapped out, on
// either road: "install-failed" says why and the shell goes on.
TEST_F(RoadTest, BothRoadsRefuseAPrefixSharedWithOtherPrograms) {
  const fs::path prefix = root_ / "usr-local";
  update_kit::lay_out(update_kit::release_tree("0.1.89"), prefix);
  test_support::write_text(prefix / "bin/other-program", "someone else's");
  auto files = [&] {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(prefix))
      out[e.path().lexically_relative(prefix).string()] =
          e.is_regular_file() ? test_support::slurp(e.path()) : "";
    return out;
  };
  const auto before = files();
  const std::string archive = update_kit::tar_gz(update_kit::release_tree("0.2.0"));
  service_->prefix = prefix;
  service_->downloaded = archive;
  service_->checked = std::optional<updates::Release>(release("0.2.0"));
  auto refused = [&](const fw::Json& rec) {
    EXPECT_EQ(rec.value("stage", ""), "install-failed");
    EXPECT_TRUE(
        rec.value("error", "").starts_with("the installed prefix is shared with other programs"))
        << rec;
  };

  updates::run_update_check(app_, deps());
  refused(records().back());
  EXPECT_EQ(updates::state(*app_).UPDATE_STATE.load(), updates::kUpdateSettled)
      << "the cockpit loads";
  EXPECT_EQ(heard().back()["reason"], "install");

  *updates::state(*app_).QUIET_PENDING.lock() =
      updates::QuietPending{release("0.2.0"), archive, service_};
  updates::quiet_install(*app_, deps());
  refused(records().back());
  EXPECT_EQ(records().back()["road"], "quiet");
  EXPECT_FALSE(pending(*app_));

  EXPECT_EQ(service_->installs.size(), 2u);
  EXPECT_EQ(relaunches_, 0);
  EXPECT_EQ(files(), before);
}

TEST(RestoreFile, IsCompactOrderedAndReadsBack) {
  updates::quietupdate1::Restore r{"https://c.test/a", 1700000000123, "0.1.89", "0.2.0",
                                   std::array<double, 4>{-10.5, 20, 1600, 1000}};
  EXPECT_EQ(
      updates::quietupdate1::restore_text(r),
      R"({"url":"https://c.test/a","at_ms":1700000000123,"from":"0.1.89","to":"0.2.0","window":[-10.5,20.0,1600.0,1000.0]})");
  r.window.reset();
  EXPECT_EQ(
      updates::quietupdate1::restore_text(r),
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
  // Starts the loop and lets it reach its first sleep.
  void start() {
    auto d = deps();
    // The test thread pumps the main loop while the install reads the place.
    d.place_read_limit = 30s;
    ended_ = std::async(std::launch::async, [d, app = std::shared_ptr<fw::App>(app_)]() mutable {
      updates::quiet_update_loop(std::move(app), d);
    });
    ASSERT_TRUE(manual_.wait_sleeps(1)) << "the loop never went to sleep";
  }
  // Without the application the loop ends at its next wake.
  void stop() {
    if (!ended_.valid()) return;
    app_.reset();
    while (ended_.wait_for(1ms) != std::future_status::ready) manual_.advance(1h);
    ended_.get();
  }
  // Moves the clock past the loop's current sleep and waits until the loop
  // has acted on it and sleeps again.
  void step(std::chrono::milliseconds by) {
    ASSERT_TRUE(manual_.advance_and_wait(by)) << "the loop did not sleep again";
  }
  void report(bool busy, std::uint64_t idle_ms = 600'000) {
    fw::Caller cockpit{"main", "cockpit", {}};
    (void)updates::command::quiet_update_report(*app_, cockpit, true, busy, false, idle_ms);
  }
  // The probe pass that installs: the place is read on the main loop (this
  // thread pumps it), then the 150 ms pause before the relaunch runs on the
  // driven clock, and the loop sleeps again.
  void install_pass(std::chrono::milliseconds probe_wait) {
    const int slept = manual_.sleeps();
    manual_.advance(probe_wait);
    ASSERT_TRUE(
        app_->pump_until([&] { return manual_.sleeps() > slept && manual_.sleepers() > 0; }, 30s))
        << "the install never reached its pause";
    step(150ms);
  }
  int probes() {
    app_->pump();
    int n = 0;
    for (auto& s : app_->evals("cockpit"))
      n += s == "window.__zavQuietProbe&&window.__zavQuietProbe()";
    return n;
  }

  fw::ManualClock manual_;
  std::future<void> ended_;
};

TEST_F(QuietLoopTest, InstallsOnTheSecondQuietPassInARow) {
  service_->checked = std::optional<updates::Release>(release("0.2.0"));
  start();
  step(20s);  // the first check is due: it downloads
  EXPECT_EQ(pending(*app_), "0.2.0");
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
  install_pass(5s);  // quiet pass 2: installs
  EXPECT_EQ(relaunches_, 1);
  EXPECT_EQ(service_->installs.size(), 1u);
  EXPECT_GE(probes(), 4);
  EXPECT_EQ(stages().front(), "armed");
  EXPECT_EQ(records().front()["first_ask_in_s"], 20);
}

// The "waiting" record: one per set of reasons, another once more than
// 900 s have passed since the last one, and at once when the reasons change.
TEST_F(QuietLoopTest, WritesOneWaitingRecordPerReasonSetAndAnotherAfter900Seconds) {
  env_->set("ZAV_QUIETUPDATE1_EVERY_S", "99999999");  // no check in the way
  pend(*app_, "0.2.0", service_);
  struct Pass {
    const char* name;
    std::chrono::milliseconds sleep;  // the pending sleep before the probe, at least 60 s
    bool call;
    std::uint64_t idle_ms;
    std::vector<std::string> written;  // the record's why; empty when none is written
  };
  const Pass passes[] = {
      {"the first pass with reasons", 60s, true, 600'000, {"call"}},
      {"the same reasons again", 60s, true, 600'000, {}},
      {"a quiet pass", 60s, false, 600'000, {}},
      {"the same reasons after a quiet pass", 60s, true, 600'000, {}},
      {"other reasons", 60s, true, 1'000, {"call", "typing"}},
      {"back to the first reasons", 60s, true, 600'000, {"call"}},
      {"the same reasons 900 000 ms after the record", 895s, true, 600'000, {}},
      {"the same reasons 965 s after it", 60s, true, 600'000, {"call"}},
      {"the same reasons 900 001 ms after it", 895s + 1ms, true, 600'000, {"call"}},
  };
  auto waiting = [&] {
    std::vector<fw::Json> out;
    for (auto& r : records())
      if (r.value("stage", "") == "waiting") out.push_back(r);
    return out;
  };
  start();
  for (const Pass& p : passes) {
    SCOPED_TRACE(p.name);
    const std::size_t before = waiting().size();
    report(p.call, p.idle_ms);
    step(p.sleep);
    step(5s);  // the probe wait: the pass decides
    const auto after = waiting();
    if (p.written.empty()) {
      EXPECT_EQ(after.size(), before);
    } else {
      ASSERT_EQ(after.size(), before + 1);
      EXPECT_EQ(after.back(), (fw::Json{{"on", "0.1.89"},
                                        {"road", "quiet"},
                                        {"stage", "waiting"},
                                        {"to", "0.2.0"},
                                        {"why", p.written}}));
    }
  }
  EXPECT_TRUE(service_->installs.empty()) << "no two quiet passes in a row";
}

// What the loop gathers from the dock and the open code asks: an e-signature
// page in any tab of a live carrier makes the dock busy ("fg:doc" counts for
// "fg", "fgx" does not); an ask counts while its tab's carrier is live.
TEST_F(QuietLoopTest, GathersTheBusyDockAndTheOpenAsksOfLiveCarriersOnly) {
  struct Seat {
    const char* name;
    std::map<std::string, std::string> urls;
    std::vector<std::string> live;
    std::vector<std::string> asks;  // tab labels
    std::vector<std::string> why;   // empty: a quiet pass, no record
  };
  const std::string esign = "https://sign.example.test/esign/envelope/7";
  const Seat seats[] = {
      {"an e-signature page in a live carrier's document tab",
       {{"fg:doc", esign}},
       {"fg"},
       {},
       {"dock-application"}},
      {"an e-signature page in a live carrier's portal tab",
       {{"fg", esign}},
       {"fg"},
       {},
       {"dock-application"}},
      {"a key that only begins with the live carrier's id", {{"fgx", esign}}, {"fg"}, {}, {}},
      {"a carrier that is not live", {{"fg:doc", esign}}, {"moo"}, {}, {}},
      {"an ordinary page of a live carrier",
       {{"fg:doc", "https://portal.example.test/home"}},
       {"fg"},
       {},
       {}},
      {"a busy tab among quiet ones",
       {{"fg", "https://portal.example.test/home"}, {"moo:winflex", esign}},
       {"fg", "moo"},
       {},
       {"dock-application"}},
      {"an open ask of a live carrier's tab", {}, {"fg"}, {"carrier_fg:doc"}, {"code-asked"}},
      {"an open ask of a carrier that is not live", {}, {"moo"}, {"carrier_fg:doc"}, {}},
      {"an ask on a label that is no carrier tab", {}, {"fg"}, {"cockpit"}, {}},
      {"both", {{"fg:doc", esign}}, {"fg"}, {"carrier_fg"}, {"dock-application", "code-asked"}},
  };
  for (const Seat& seat : seats) {
    SCOPED_TRACE(seat.name);
    fresh();
    {
      auto d = dock::state(*app_).DOCK.lock();
      d->urls = seat.urls;
      d->live = seat.live;
    }
    for (const auto& label : seat.asks)
      dock::board(*app_).edit_pin_asks([&](auto& asks) {
        asks[label] = dock::PinAsk{label, 6, "sms", "verify"};
      });
    pend(*app_, "0.2.0", service_);
    report(false);
    start();
    step(60s);
    step(5s);  // one probe pass on the idle seat
    std::vector<fw::Json> why;
    for (auto& r : records())
      if (r.value("stage", "") == "waiting") why.push_back(r["why"]);
    if (seat.why.empty())
      EXPECT_TRUE(why.empty()) << fw::Json(why);
    else
      EXPECT_EQ(why, std::vector<fw::Json>{fw::Json(seat.why)});
    EXPECT_TRUE(service_->installs.empty());
  }
}

// The end-to-end tests' pace: one short time for every wait, the idle
// window included; anything but a positive count keeps the real pace.
TEST(QuietPace, IsTheRealPaceUnlessTheTestSettingIsAPositiveCount) {
  for (const char* value : {"", "0", "-5", "1.5", "abc", "99999999999999999999999"}) {
    SCOPED_TRACE(value);
    fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_QUIETUPDATE1_TEST_MS", value}});
    const auto p = updates::quietupdate1::pace();
    EXPECT_FALSE(p.check_every_ms);
    EXPECT_EQ(p.pending_sleep_ms, 60'000u);
    EXPECT_EQ(p.probe_wait_ms, 5'000u);
    EXPECT_EQ(p.typing_within_ms, 120'000u);
  }
  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_QUIETUPDATE1_TEST_MS", " 1500 "}});
  const auto p = updates::quietupdate1::pace();
  EXPECT_EQ(p.check_every_ms, std::optional<std::uint64_t>(1500));
  EXPECT_EQ(p.pending_sleep_ms, 1500u);
  EXPECT_EQ(p.probe_wait_ms, 1500u);
  EXPECT_EQ(p.typing_within_ms, 1500u);
}

TEST_F(QuietLoopTest, TheTestPaceShortensEveryWaitAndTheIdleWindow) {
  env_->set("ZAV_QUIETUPDATE1_TEST_MS", "1000");
  service_->checked = std::optional<updates::Release>(release("0.2.0"));
  start();
  step(1s);  // the first check, one test interval after start (not the 20 s pin)
  EXPECT_EQ(pending(*app_), "0.2.0");
  // Idle for 1.5 s: typing at the real pace, idle at this one.
  report(false, 1'500);
  step(1s);  // quiet pass 1
  EXPECT_TRUE(service_->installs.empty());
  step(1s);  // the sleep between passes
  report(false, 999);
  step(1s);  // input within the window: typing
  EXPECT_EQ(records().back()["why"], fw::Json::array({"typing"}));
  report(false, 1'500);
  step(1s);
  step(1s);  // quiet pass 1
  report(false, 1'500);
  step(1s);
  install_pass(1s);  // quiet pass 2
  EXPECT_EQ(relaunches_, 1);
  EXPECT_EQ(records().front()["first_ask_in_s"], 1);
}

// Two applications in one process: the update state, the seat report and the
// pending update of one are never the other's.
TEST_F(RoadTest, EachApplicationKeepsItsOwnUpdateStateSeatAndPendingUpdate) {
  fw::AppSpec spec;
  spec.info = app_->info();
  auto other = fw::HeadlessApp::create(spec);

  service_->checked = std::optional<updates::Release>(release("0.2.0"));
  updates::quiet_check(*app_, deps());
  ASSERT_EQ(pending(*app_), "0.2.0");
  EXPECT_FALSE(pending(*other));
  EXPECT_EQ(updates::judge_offer(*app_, "0.2.0"), updates::Offer::Held);
  EXPECT_EQ(updates::judge_offer(*other, "0.2.0"), updates::Offer::Take);

  fw::Caller cockpit{"main", "cockpit", {}};
  ASSERT_TRUE(updates::command::quiet_update_report(*app_, cockpit, true, true, false, 42));
  EXPECT_TRUE(updates::state(*app_).QUIET_REPORT.lock()->has_value());
  EXPECT_FALSE(updates::state(*other).QUIET_REPORT.lock()->has_value());

  service_->checked = std::optional<updates::Release>();
  updates::run_update_check(app_, deps());
  EXPECT_EQ(updates::update_state(*app_).load(), updates::kUpdateSettled);
  EXPECT_EQ(updates::update_state(*other).load(), updates::kUpdatePending);
  // The other's gate still waits: its first poll is a sleep.
  fw::ManualClock clock;
  std::atomic<bool> returned{false};
  std::jthread gate([&](std::stop_token stop) {
    fw::with_stop_token(std::move(stop), [&] { updates::update_gate_wait(*other, clock); });
    returned = true;
  });
  EXPECT_TRUE(clock.wait_for_sleepers(1, 5s));
  EXPECT_FALSE(returned);
  gate.request_stop();
  gate.join();
}

}  // namespace
}  // namespace updates_test
