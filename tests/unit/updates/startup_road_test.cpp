// The start-up road: what the splash hears, what the log says, the state the
// gate reads, and a relaunch only after a good install.
#include "road_fixture.h"
#include "support/eventually.h"

#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace updates_test {
namespace {

using updates::ServiceSetupError;
using namespace std::chrono_literals;

// Every event carries all three keys, with null where there is no version or percentage yet.
// Failed events also hold a reason and are spelled out where they are expected.
fw::Json say(const std::string& stage, fw::Json version, fw::Json pct) {
  return fw::Json{{"pct", pct}, {"stage", stage}, {"version", version}};
}

TEST_F(RoadTest, AFoundReleaseIsAnnouncedPieceByPieceInstalledAndRelaunched) {
  service_->checked = std::optional<updates::Release>(release("0.2.0"));
  // Each pair is the size of one piece and the total, not a running sum. The sums 300, 600 and 900
  // of 1000 give 30, 60 and 90, and the fourth makes 1200, which is held at 100.
  service_->pieces = {{300, 1000}, {300, 1000}, {300, 1000}, {300, 1000}};
  updates::run_update_check(app_, deps());

  const std::vector<fw::Json> want = {
      say("checking", nullptr, nullptr), say("downloading", "0.2.0", 0),
      say("downloading", "0.2.0", 30),   say("downloading", "0.2.0", 60),
      say("downloading", "0.2.0", 90),   say("downloading", "0.2.0", 100),
      say("restarting", "0.2.0", 100)};
  EXPECT_EQ(heard(), want);
  EXPECT_EQ(stages(), (std::vector<std::string>{"found", "installed"}));
  EXPECT_EQ(records()[0], (fw::Json{{"from", "0.1.89"}, {"stage", "found"}, {"to", "0.2.0"}}));
  EXPECT_EQ(service_->installs, std::vector<std::string>{"verified archive"});
  EXPECT_EQ(relaunches_, 1);
  EXPECT_EQ(updates::state(*app_).UPDATE_STATE.load(), updates::kUpdateInstalling)
      << "the gate keeps waiting until the end";
  EXPECT_EQ(timeouts_, std::vector<std::chrono::seconds>{std::chrono::seconds(10)});
}

// Percentages are cut, not rounded: 2 of 3 gives 66. Without a total, or with a total of zero,
// there is nothing to divide by and the percentage is null. 1800 of 1000 stays at 100.
TEST_F(RoadTest, PercentagesWithoutATotalOrPastItStayInBounds) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> pieces;
    std::vector<fw::Json> pcts;
  };
  const Case cases[] = {
      {"three bytes of three", {{1, 3}, {1, 3}, {1, 3}}, {33, 66, 100}},
      {"no total", {{10, std::nullopt}, {10, std::nullopt}}, {nullptr, nullptr}},
      {"a total of zero", {{10, 0}}, {nullptr}},
      {"past the total", {{900, 1000}, {900, 1000}}, {90, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The exact count of events below holds only if nothing heard in an earlier case is left over.
    fresh();
    service_->checked = std::optional<updates::Release>(release("0.2.0"));
    service_->pieces = c.pieces;
    updates::run_update_check(app_, deps());
    auto got = heard();
    // Besides one event per piece there are three more: checking, the first download event with 0,
    // and restarting. Piece i therefore sits at index i + 2, and the size must hold before
    // anything is indexed.
    ASSERT_EQ(got.size(), c.pcts.size() + 3);
    EXPECT_EQ(got[1]["pct"], 0) << "the first announcement always carries 0";
    for (std::size_t i = 0; i < c.pcts.size(); ++i) EXPECT_EQ(got[i + 2]["pct"], c.pcts[i]);
  }
}

TEST_F(RoadTest, EveryFailureSettlesWithOneRecordAndOneFailedEvent) {
  struct Case {
    const char* name;
    std::function<void(RoadTest&)> arrange;
    fw::Json record;
    const char* reason;
  };
  const Case cases[] = {
      {"override unparseable",
       [](RoadTest& t) {
         // The record keeps the value with its blanks, which is why the expected error has two
         // spaces after the colon.
         t.env_->set("ZAV_UPDATE_ENDPOINT", " not a url ");
         t.real_setup_ = true;
       },
       {{"endpoint", " not a url "},
        {"error", "not an absolute address:  not a url "},
        {"stage", "endpoint-override-unparseable"}},
       "setup"},
      {"override refused",
       [](RoadTest& t) {
         // This address parses but is not https, so it gets a stage of its own, while the splash
         // hears the same "setup" reason.
         t.env_->set("ZAV_UPDATE_ENDPOINT", "http://plain.test/latest.json");
         t.real_setup_ = true;
       },
       {{"endpoint", "http://plain.test/latest.json"},
        {"error", "the update endpoint must be an https address: http://plain.test/latest.json"},
        {"stage", "endpoint-override-refused"}},
       "setup"},
      {"no client",
       [](RoadTest& t) {
         t.setup_error_ = ServiceSetupError{ServiceSetupError::Step::Build, "bad key"};
       },
       {{"error", "bad key"}, {"stage", "no-updater"}},
       "setup"},
      {"check failed",
       [](RoadTest& t) { t.service_->checked = fw::err("unreachable"); },
       {{"error", "unreachable"}, {"on", "0.1.89"}, {"stage", "check-failed"}},
       "check"},
      {"download refused",
       [](RoadTest& t) {
         // Here the download refuses, in the next case the install does. Both end in the same
         // stage and reason, and only the error text tells them apart.
         t.service_->checked = std::optional<updates::Release>(release("0.3.0"));
         t.service_->downloaded = fw::err("the archive's signature does not verify");
       },
       {{"error", "the archive's signature does not verify"},
        {"on", "0.1.89"},
        {"stage", "install-failed"},
        {"version", "0.3.0"}},
       "install"},
      {"install refused",
       [](RoadTest& t) {
         t.service_->checked = std::optional<updates::Release>(release("0.3.0"));
         t.service_->installed = fw::err("the archive holds a path with \"..\": ../x");
       },
       {{"error", "the archive holds a path with \"..\": ../x"},
        {"on", "0.1.89"},
        {"stage", "install-failed"},
        {"version", "0.3.0"}},
       "install"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // This must follow fresh(), which would otherwise replace what the case has arranged.
    c.arrange(*this);
    updates::run_update_check(app_, deps());
    auto recs = records();
    ASSERT_FALSE(recs.empty());
    // Only the last record is compared, because a found release writes its own record before the
    // failure.
    EXPECT_EQ(recs.back(), c.record);
    EXPECT_EQ(updates::state(*app_).UPDATE_STATE.load(), updates::kUpdateSettled);
    auto got = heard();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(
        got.back(),
        (fw::Json{
            {"pct", nullptr}, {"reason", c.reason}, {"stage", "failed"}, {"version", "0.1.89"}}))
        << "the failure names the running version";
    EXPECT_EQ(relaunches_, 0);
  }
}

TEST_F(RoadTest, NothingNewerSaysNoneAndLetsTheGateGo) {
  updates::run_update_check(app_, deps());
  EXPECT_EQ(records(),
            std::vector<fw::Json>{(fw::Json{{"stage", "current"}, {"version", "0.1.89"}})});
  EXPECT_EQ(heard().back(), say("none", nullptr, nullptr));
  EXPECT_EQ(updates::state(*app_).UPDATE_STATE.load(), updates::kUpdateSettled);
  // Nobody advances this clock, so a gate that went to sleep would hang the test here.
  fw::ManualClock clock;
  updates::update_gate_wait(*app_, clock);  // returns at once: nothing to wait for
}

// A clock whose pauses pass at once: the road's 150 ms before the relaunch.
struct NoPauseClock final : fw::Clock {
  // Both times stand still, so any span measured on this clock is zero.
  int64_t steady_ms() const override { return 0; }
  int64_t system_ms() const override { return 1'700'000'000'000; }
  using fw::Clock::sleep_for;
  // The using line above keeps any other overloads of the base visible, which this override would
  // otherwise hide.
  bool sleep_for(Ms, std::stop_token) const override { return true; }
};

// The cockpit-waiting thread in the gate, on a driven clock.
class Gate {
 public:
  // The thread starts here and keeps references to `app` and `clock`, so both must outlive the
  // gate. The tests declare the clock first for that reason. The wait takes no stop token as an
  // argument, so with_stop_token supplies the thread's own around the call.
  Gate(fw::App& app, fw::ManualClock& clock)
      : thread_([this, &app, &clock](std::stop_token stop) {
          fw::with_stop_token(std::move(stop), [&] { updates::update_gate_wait(app, clock); });
          returned_ = true;
        }) {}
  ~Gate() {
    // The stop request has to come before the join: a gate asleep on a clock that nobody advances
    // any more would never come back.
    thread_.request_stop();
    thread_.join();
  }
  bool returned() const { return returned_; }

 private:
  // Declared before the thread so that it is initialised before the thread can write to it.
  std::atomic<bool> returned_{false};
  std::jthread thread_;
};

// The check moves to installing just as the gate's ceiling passes: the gate
// sees the install and waits for it, and the cockpit does not load under it.
TEST_F(RoadTest, ACheckThatStartsInstallingAtTheCeilingKeepsTheGateShut) {
  // The check gets a clock of its own because it runs on the gate's thread. A pause on the driven
  // clock would wait for an advance in the middle of the gate's decision.
  NoPauseClock no_pause;
  clock_ = &no_pause;
  service_->checked = std::optional<updates::Release>(release("0.2.0"));
  // The hook runs the whole check after the ceiling has passed but before the gate acts on it,
  // which makes a narrow race happen on every run.
  updates::state(*app_).gate_before_ceiling_for_tests = [this] {
    updates::run_update_check(app_, deps());
  };
  fw::ManualClock clock;
  Gate gate(*app_, clock);
  // Time may move only once the gate is asleep, or the advance could pass before its wait has
  // begun.
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
  clock.advance(12s);
  // The check ran inside the gate's decision and installed.
  test_support::eventually([&] { return relaunches_ != 0; }, 5s);
  ASSERT_EQ(relaunches_, 1);
  // Three rounds of 30 s go far beyond the 12 s ceiling, so a gate that merely started a second
  // wait of that length would have returned. Each round first sees the gate asleep again.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s)) << "the gate stopped waiting";
    clock.advance(30s);
  }
  // Seeing it asleep once more after the last advance means that it has dealt with that advance,
  // so the look at returned() below does not come too early.
  ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
  EXPECT_FALSE(gate.returned()) << "the cockpit would load under the install";
  EXPECT_EQ(updates::state(*app_).UPDATE_STATE.load(), updates::kUpdateInstalling);
  EXPECT_EQ(stages(), (std::vector<std::string>{"found", "installed"})) << "no ceiling";
}

// The gate settles first: the check that answers after it hands its find to
// the quiet road.
TEST_F(RoadTest, AReleaseFoundAfterTheGatesCeilingWaitsForTheQuietRoad) {
  {
    // The inner scope ends the gate's thread before the check starts, so the order of the two is
    // certain.
    fw::ManualClock clock;
    Gate gate(*app_, clock);
    ASSERT_TRUE(clock.wait_for_sleepers(1, 5s));
    clock.advance(12s);
    test_support::eventually([&] { return gate.returned(); }, 5s);
    ASSERT_TRUE(gate.returned());
  }
  // The recorded wait is exactly the 12 s by which the clock was advanced.
  EXPECT_EQ(records(),
            std::vector<fw::Json>{(fw::Json{{"stage", "ceiling"}, {"waited_ms", 12000}})});
  service_->checked = std::optional<updates::Release>(release("0.2.0"));
  updates::run_update_check(app_, deps());
  EXPECT_EQ(relaunches_, 0);
  EXPECT_TRUE(service_->installs.empty()) << "no restart under the agent's hands";
  // Deferring puts off only the install: the archive is still downloaded and kept as pending.
  EXPECT_EQ(stages(), (std::vector<std::string>{"ceiling", "found", "deferred", "downloaded"}));
  auto pending = updates::state(*app_).QUIET_PENDING.lock();
  ASSERT_TRUE(pending->has_value());
  EXPECT_EQ((*pending)->update.version, "0.2.0");
  EXPECT_EQ(updates::state(*app_).UPDATE_STATE.load(), updates::kUpdateSettled);
}

// The relaunch record says `launched` true only from the new program, once
// the exec reached it; a failed exec says false and why.
TEST_F(RoadTest, TheRelaunchRecordComesFromTheProgramTheExecReached) {
  // A successful exec never returns to `body`, so exit code 3 means that relaunch_exec came back.
  // _exit skips the exit handlers and stream buffers that the child inherited from the test
  // program.
  auto in_child = [](const std::function<void()>& body, int out_fd) {
    pid_t child = ::fork();
    if (child == 0) {
      if (out_fd >= 0) ::dup2(out_fd, 1);
      body();
      _exit(3);
    }
    return child;
  };
  auto exit_code = [](pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives -1, so it cannot pass for a clean exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // An executable file that is no program.
  const fs::path broken = root_ / "broken";
  test_support::write_text(broken, "not a program");
  fs::permissions(broken, fs::perms::owner_all);
  // The file may be executed, so the exec gets past the permission check and fails on the format
  // with ENOEXEC. Exit code 0, not 3, shows that relaunch_exec ends the process itself after a
  // failed exec.
  EXPECT_EQ(exit_code(in_child([&] { updates::relaunch_exec(broken); }, -1)), 0);
  EXPECT_EQ(records(), std::vector<fw::Json>{(fw::Json{{"error", std::strerror(ENOEXEC)},
                                                       {"how", "exec"},
                                                       {"launched", false},
                                                       {"path", broken.string()},
                                                       {"stage", "relaunch"}})});

  // A program that shows what it was handed: nothing is recorded before the
  // exec, and the new program learns where it came from.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // env prints its environment to standard output, here the pipe, so the variable handed to the
  // new program can be read back.
  pid_t child = in_child([] { updates::relaunch_exec("/usr/bin/env"); }, pipe_fds[1]);
  ::close(pipe_fds[1]);
  std::string shown;
  char buf[4096];
  // read() gives 0 only when no write end is open, so the parent has closed its own copy first;
  // otherwise this loop would never end.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
    shown.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  // The child is collected after the pipe is drained: waiting first could block both sides if the
  // output filled the pipe.
  EXPECT_EQ(exit_code(child), 0);
  EXPECT_NE(shown.find("ZAV_RELAUNCH_PATH=/usr/bin/env\n"), std::string::npos);
  EXPECT_EQ(records().size(), 1u) << "the old program wrote a record before its exec";

  // The relaunched program's first act.
  env_->set("ZAV_RELAUNCH_PATH", "/opt/zav-desktop/bin/zav-desktop");
  updates::run_update_check(app_, deps());
  // Index 0 still holds the failed exec from above, so the new program's record is the second one.
  EXPECT_EQ(records()[1], (fw::Json{{"how", "exec"},
                                    {"launched", true},
                                    {"path", "/opt/zav-desktop/bin/zav-desktop"},
                                    {"stage", "relaunch"}}));
}

// Whatever a relaunch's later steps do, its watchdog ends the process 1.2 s
// after the call: not a moment before, on its own clock.
TEST(RelaunchWatchdog, EndsOnePointTwoSecondsAfterItStarts) {
  // Left to the detached thread: a faulty watchdog may still sleep on them.
  static fw::ManualClock clock;
  static std::atomic<int> ended{0};
  // The callback captures nothing, as statics need no capture, so the detached thread holds no
  // reference into this test's stack frame.
  ASSERT_TRUE(updates::start_relaunch_watchdog(clock, [] { ++ended; }));
  ASSERT_TRUE(clock.wait_for_sleepers(1, 10s)) << "the watchdog sleeps on the clock it is given";
  clock.advance(1199ms);
  // Returns the count, not a yes or no, so a watchdog that fired twice would give 2 where 1 is
  // expected. `within` is real time, apart from the driven clock.
  auto ends = [](std::chrono::milliseconds within) {
    test_support::eventually([] { return ended.load() != 0; }, within);
    return ended.load();
  };
  // This wait uses its full 300 ms when all is well, so it is kept short. The 20 s further down
  // only limit how long a failure takes.
  EXPECT_EQ(ends(300ms), 0) << "ended before 1.2 s";
  EXPECT_EQ(clock.sleepers(), 1);
  // 1199 ms and this one make exactly 1200.
  clock.advance(1ms);
  EXPECT_EQ(ends(20s), 1);
}

}  // namespace
}  // namespace updates_test
