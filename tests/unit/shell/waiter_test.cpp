// The cockpit waiter, the update gate it waits on and the settle re-tiles,
// on a driven clock.

#include "shell/waiter.h"
#include "core_fixture.h"

namespace shell_core_test {
namespace {

class WaiterTest : public CoreTest {
 protected:
  // A server that fails `failures` probes and then answers, and a cockpit
  // that arrives at once and is never lost. Every probe and every signal is
  // recorded in order.
  shell::WaiterDeps deps(int failures) {
    shell::WaiterDeps d;
    d.clock = &clock_;
    d.gate_wait = [] {};
    d.server_answers = [this, failures](const std::string& address) {
      std::lock_guard lk(mu_);
      probed_.push_back(address);
      log_.push_back("probe");
      return static_cast<int>(probed_.size()) > failures;
    };
    d.signal_waiting = [this] {
      std::lock_guard lk(mu_);
      log_.push_back("waiting");
    };
    d.navigate = [this](const std::string& target) {
      std::lock_guard lk(mu_);
      log_.push_back("navigate " + target);
      done_ = true;
    };
    d.await_outcome = [](std::chrono::milliseconds) {
      return shell::ArrivalNews{shell::Arrival::Committed, "", ""};
    };
    d.await_loss = [] { return shell::ArrivalNews{shell::Arrival::Stopped, "", ""}; };
    d.show_splash = [] {};
    return d;
  }
  std::vector<std::string> log() {
    std::lock_guard lk(mu_);
    return log_;
  }
  bool done() {
    std::lock_guard lk(mu_);
    return done_;
  }
  // Advances one probe pause at a time until the waiter has navigated.
  void drive_until_done() {
    for (int step = 0; step < 100 && !done(); ++step) {
      if (!eventually([&] { return done() || clock_.sleeps() > step; })) break;
      if (done()) break;
      ASSERT_TRUE(clock_.wait_sleeps(step + 1));
      clock_.advance(std::chrono::milliseconds(shell::kProbePauseMs));
    }
    ASSERT_TRUE(eventually([&] { return done(); }));
  }

  // Enough pauses for any waiter here to reach its answering probe.
  fw::ManualClock clock_;
  std::mutex mu_;
  std::vector<std::string> probed_;
  std::vector<std::string> log_;
  bool done_ = false;
};

TEST_F(WaiterTest, SignalsOnceAfterTheEighthFailureThenNavigates) {
  Worker t([d = deps(10)] {
    shell::run_cockpit_waiter(d, "http://127.0.0.1:3000/", "http://127.0.0.1:3000/x");
  });
  drive_until_done();
  t.join();
  std::vector<std::string> want(8, "probe");
  want.push_back("waiting");
  want.push_back("probe");
  want.push_back("probe");
  want.push_back("probe");  // the eleventh answers
  want.push_back("navigate http://127.0.0.1:3000/x");
  EXPECT_EQ(log(), want);
  // Each failure costs one pause of 700 ms; the probes ask the cockpit.
  EXPECT_EQ(clock_.steady_ms(), 10 * 700);
  for (const auto& a : probed_) EXPECT_EQ(a, "http://127.0.0.1:3000/");
}

TEST_F(WaiterTest, SevenFailuresNeverSignal) {
  Worker t([d = deps(7)] { shell::run_cockpit_waiter(d, "c", "t"); });
  drive_until_done();
  t.join();
  for (const auto& e : log()) EXPECT_NE(e, "waiting");
}

TEST_F(WaiterTest, AnAnsweringServerIsOpenedAtOnce) {
  shell::run_cockpit_waiter(deps(0), "c", "target");
  EXPECT_EQ(log(), (std::vector<std::string>{"probe", "navigate target"}));
  EXPECT_EQ(clock_.sleeps(), 0);
}

class GateTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    bare_app();
  }
  std::atomic<bool> returned_{false};
  fw::ManualClock clock_;
  std::unique_ptr<Worker> start() {
    return std::make_unique<Worker>([this] {
      updates::update_gate_wait(*app_, clock_);
      returned_ = true;
    });
  }
  // One 120 ms poll; true once the gate has gone back to sleep.
  bool poll() {
    const int before = clock_.sleeps();
    clock_.advance(120ms);
    return eventually([&] { return returned_ || clock_.sleeps() > before; });
  }
};

TEST_F(GateTest, APendingCheckIsGivenTwelveSecondsThenSettled) {
  auto t = start();
  ASSERT_TRUE(clock_.wait_sleeps(1));
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(poll());
  EXPECT_FALSE(returned_) << "returned before 12,000 ms";
  EXPECT_EQ(updates::update_state(*app_).load(), updates::kUpdatePending);
  ASSERT_TRUE(poll());
  ASSERT_TRUE(eventually([&] { return returned_.load(); }));
  t->join();
  EXPECT_EQ(clock_.steady_ms(), 12000);
  EXPECT_EQ(updates::update_state(*app_).load(), updates::kUpdateSettled);
  auto rec = data_of("update");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0], (fw::Json{{"stage", "ceiling"}, {"waited_ms", 12000}}));
}

TEST_F(GateTest, AnInstallingUpdateIsWaitedForWithoutLimit) {
  updates::update_state(*app_).store(updates::kUpdateInstalling);
  auto t = start();
  ASSERT_TRUE(clock_.wait_sleeps(1));
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(poll());  // 18 s, well past the ceiling
  EXPECT_FALSE(returned_);
  updates::update_state(*app_).store(updates::kUpdateSettled);
  ASSERT_TRUE(poll());
  ASSERT_TRUE(eventually([&] { return returned_.load(); }));
  t->join();
  EXPECT_TRUE(records("update").empty()) << "an install is no ceiling";
}

TEST_F(GateTest, ASettledStateReturnsAtOnce) {
  updates::update_state(*app_).store(updates::kUpdateSettled);
  updates::update_gate_wait(*app_, clock_);
  EXPECT_EQ(clock_.sleeps(), 0);
}

TEST_F(WaiterTest, TheRealNavigationLoadsTheCockpitAndIgnoresBadTargets) {
  auto& app = make_app();
  auto d = shell::waiter_deps(app_);
  d.navigate("not an address");
  app.pump();
  EXPECT_EQ(app.webview("cockpit")->url(), fw::local_url("connecting.html"));
  d.navigate("http://127.0.0.1:3000/");
  app.pump();
  EXPECT_EQ(app.webview("cockpit")->url(), "http://127.0.0.1:3000/");
  // A restored page keeps its query and fragment.
  d.navigate("http://127.0.0.1:3000/clients/7?tab=2#seat");
  app.pump();
  EXPECT_EQ(app.webview("cockpit")->url(), "http://127.0.0.1:3000/clients/7?tab=2#seat");
  d.signal_waiting();
  app.pump();  // the splash does not listen here; the emission must not fail
}

TEST_F(WaiterTest, SettleRetilesFiveTimesAtTheirMoments) {
  auto& app = make_app();
  Worker t([this] { shell::run_settle_retiles(app_, clock_); });
  const int moments[] = {120, 470, 1270, 2870, 5870};
  int now = 0, sleeps = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(clock_.wait_sleeps(++sleeps));
    clock_.advance(std::chrono::milliseconds(moments[i] - now - 1));
    app.pump();
    EXPECT_EQ(geometry().size(), static_cast<size_t>(i)) << "early at " << moments[i] - 1;
    clock_.advance(1ms);
    now = moments[i];
    ASSERT_TRUE(eventually([&] { return app.queued() > 0; }));
    app.pump();
    auto g = geometry();
    ASSERT_EQ(g.size(), static_cast<size_t>(i + 1));
    EXPECT_EQ(g.back()["event"], "retile");
  }
  t.join();
}

}  // namespace
}  // namespace shell_core_test
