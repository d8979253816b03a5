// The cockpit's arrival on the headless backend and the App's clock: the
// waiter with its real dependencies (only the probe is played) against a
// cockpit webview whose loads hang, fail, lose their web process or commit,
// as the test says. Each try after one that came to nothing waits longer, up
// to the last pause; a load that never commits is given up after the bound;
// the splash comes back and says the wait runs long; a page that arrived and
// later loses its process is brought back; a page that commits the server's
// error answer is a failed try like a load that fails, with the splash in
// its place.

#include "shell/arrival.h"
#include "base/lost_process.h"
#include "base/scrub.h"
#include "context/context.h"
#include "core_fixture.h"
#include "framework/protocol.h"
#include "shell/waiter.h"

#include <deque>

namespace shell_core_test {
namespace {

constexpr const char* kArrivalCockpit = "http://127.0.0.1:3000/";
constexpr const char* kArrivalTarget = "http://127.0.0.1:3000/clients/7?token=s3cret";

// What one navigation of the cockpit does.
enum class Play {
  Commit,  // commits at once
  Hang,    // nothing, ever: the engine dropped the request
  Fail,    // fails before it commits
  Crash,   // the web process ends before it commits
  Answer,  // commits the server's answer of the given status
};

// One navigation's play; `status` for Answer.
struct Try {
  Try(Play p, int s = 200) : play(p), status(s) {}  // NOLINT(google-explicit-constructor)
  Play play;
  int status;
};

class ArrivalTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    auto ctx = context::build_context({});
    ASSERT_TRUE(ctx) << ctx.error();
    grants_ = ctx->grants;
    env_->set("ZAV_COCKPIT_URL", kArrivalCockpit);
    fw::AppSpec s = spec();
    s.clock = &clock_;
    app_ = fw::HeadlessApp::create(std::move(s));
    ASSERT_TRUE(shell::wire_subsystems(*app_));
    auto w = app_->create_window({.label = "main", .width = 1600, .height = 1000});
    ASSERT_TRUE(w) << w.error();
    fw::WebviewOptions o;
    o.label = "cockpit";
    o.url = fw::local_url("connecting.html");
    o.bounds = {0, 28, 1600, 972};
    o.on_navigation = [this](fw::Webview&, const fw::NavigationRequest& req) {
      return play(std::string(req.url));
    };
    o.on_page_load = [this, real = shell::cockpit_page_load_handler(*app_)](
                         fw::Webview& view, const fw::PageLoadEvent& ev) {
      // The splash listens while it loads, as its script does; or, as its
      // calls may come, only after its load's end was reported.
      const bool splash = ev.url.starts_with("zav:");
      if (splash && ev.stage == fw::PageLoadStage::Committed && !listen_late_) splash_listens();
      real(view, ev);
      if (splash && ev.stage == fw::PageLoadStage::Finished && listen_late_)
        app_->post_to_main([this] { splash_listens(); });
    };
    ASSERT_TRUE((*w)->add_webview(std::move(o)));
    app_->pump();
  }

  void TearDown() override {
    waiter_.reset();
    CoreTest::TearDown();
  }

  // The cockpit's side of a navigation: the splash and the page's own loads
  // always load; the waiter's target (or the cockpit address) plays the next
  // entry of plays_ (Commit when none).
  bool play(const std::string& url) {
    if (url != kArrivalTarget && url != kArrivalCockpit) return true;
    navigated_at_.push_back(clock_.steady_ms());
    navigated_to_.push_back(url);
    const Try t = plays_.empty() ? Try(Play::Commit) : plays_.front();
    if (!plays_.empty()) plays_.pop_front();
    app_->answer_status(url, t.play == Play::Answer ? t.status : 0);
    switch (t.play) {
      case Play::Commit:
      case Play::Answer:
        return true;
      case Play::Hang:
        break;
      case Play::Fail:
        app_->post_to_main([this, url] {
          EXPECT_TRUE(app_->fail_load("cockpit", url, "Connection reset by peer"));
        });
        break;
      case Play::Crash:
        app_->post_to_main([this] { EXPECT_TRUE(app_->end_web_process("cockpit", "crashed")); });
        break;
    }
    return false;
  }

  void splash_listens() {
    auto call = app_->invoke("cockpit", fw::protocol::kListen, {{"event", "cockpit-waiting"}});
    EXPECT_TRUE(call.ok()) << call.error();
  }

  // Starts the waiter; the server always answers its probe. Without
  // `waiter_tells`, the waiter's own signal after a try is left out, so that
  // only what the splash itself is told counts.
  void start(bool waiter_tells = true, const std::string& target = kArrivalTarget) {
    auto d = shell::waiter_deps(app_);
    d.gate_wait = [] {};
    d.server_answers = [](const std::string&) { return true; };
    if (!waiter_tells) d.signal_waiting = [] {};
    waiter_ = std::make_unique<Worker>(
        [d, target] { shell::run_cockpit_waiter(d, kArrivalCockpit, target); });
    ASSERT_TRUE(clock_.wait_sleeps(++slept_));
  }

  // Runs the main loop until the waiter has gone to sleep once more.
  void until_next_sleep() {
    ASSERT_TRUE(app_->pump_until([&] { return clock_.sleeps() > slept_; }, 3s))
        << "the waiter did not pause again";
    ++slept_;
    app_->pump();
  }

  // Runs the main loop until the cockpit has been navigated `n` times in all.
  void until_navigated(size_t n) {
    ASSERT_TRUE(app_->pump_until([&] { return navigated_at_.size() >= n; }, 3s))
        << "no navigation " << n;
  }

  // Passes `d` on the clock: the waiter, asleep, wakes and sleeps again.
  void pass(std::chrono::milliseconds d) {
    ASSERT_TRUE(clock_.advance_and_wait(d)) << "the waiter did not pause again";
    ++slept_;
    app_->pump();
  }

  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const auto& r : data_of("cockpit-arrival")) out.push_back(r.value("stage", ""));
    return out;
  }
  size_t waiting_heard() const {
    size_t n = 0;
    for (const auto& e : app_->events("cockpit")) n += e.name == "cockpit-waiting";
    return n;
  }
  std::string cockpit_url() const { return app_->webview("cockpit")->url(); }

  fw::ManualClock clock_;
  bool listen_late_ = false;
  std::deque<Try> plays_;
  std::vector<int64_t> navigated_at_;
  std::vector<std::string> navigated_to_;
  int slept_ = 0;
  std::unique_ptr<Worker> waiter_;
};

TEST_F(ArrivalTest, EachFailedTryWaitsLongerUpToTheLastPauseUntilThePageCommits) {
  plays_ = {Play::Fail, Play::Fail, Play::Fail, Play::Fail, Play::Fail, Play::Fail, Play::Fail};
  ASSERT_NO_FATAL_FAILURE(start());
  for (size_t i = 0; i < 7; ++i) {
    ASSERT_NO_FATAL_FAILURE(until_navigated(i + 1));
    // The failure wakes the waiter at once: it pauses before the next try.
    ASSERT_NO_FATAL_FAILURE(until_next_sleep());
    EXPECT_EQ(cockpit_url(), fw::local_url("connecting.html")) << "a failed load leaves the splash";
    EXPECT_EQ(waiting_heard(), i + 1) << "the splash offers its Restart button again";
    const size_t step = std::min(i, shell::kRetryPausesMs.size() - 1);
    ASSERT_NO_FATAL_FAILURE(pass(std::chrono::milliseconds(shell::kRetryPausesMs[step])));
  }
  ASSERT_NO_FATAL_FAILURE(until_navigated(8));
  app_->pump();
  EXPECT_EQ(cockpit_url(), kArrivalTarget);
  // 500, 1000, 2000, 4000, 8000, then 8000 again: bounded.
  EXPECT_EQ(navigated_at_, (std::vector<int64_t>{0, 500, 1500, 3500, 7500, 15500, 23500, 31500}));
  ASSERT_TRUE(app_->pump_until([&] { return stages().size() == 16; }, 3s)) << stages().size();
  auto recs = data_of("cockpit-arrival");
  for (size_t i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const auto& r = recs[i];
    EXPECT_EQ(r.value("stage", ""), i % 2 == 0 ? "navigate" : i == 15 ? "committed" : "failed");
    EXPECT_EQ(r.value("attempt", 0), static_cast<int>(i / 2 + 1));
    EXPECT_EQ(r.value("view", ""), "cockpit");
    // The address without its query: the secret never reaches the log.
    EXPECT_EQ(r.value("url", ""), base::redact_url(kArrivalTarget));
    if (i % 2 == 1 && i != 15) {
      EXPECT_EQ(r.value("reason", ""), "Connection reset by peer");
    }
  }
  EXPECT_EQ(slurp(evidence_dir() / "fill-log.jsonl").find("s3cret"), std::string::npos);
}

TEST_F(ArrivalTest, ALoadThatNeverCommitsIsGivenUpAfterTheBoundAndTheSplashComesBack) {
  plays_ = {Play::Hang, Play::Crash};
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(until_navigated(1));
  // Nothing is told: only the bound ends the wait.
  ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s));
  clock_.advance(std::chrono::milliseconds(shell::kCommitBoundMs - 1));
  app_->pump();
  EXPECT_EQ(stages(), (std::vector<std::string>{"navigate"})) << "given up before the bound";
  ASSERT_NO_FATAL_FAILURE(pass(1ms));
  // A fresh splash, told at once that the wait runs long.
  EXPECT_EQ(cockpit_url(), fw::local_url("connecting.html"));
  EXPECT_GE(waiting_heard(), 1u);
  ASSERT_NO_FATAL_FAILURE(pass(std::chrono::milliseconds(shell::kRetryPausesMs[0])));
  ASSERT_NO_FATAL_FAILURE(until_navigated(2));
  // The second try loses its web process before it commits: a lost
  // process's pause.
  ASSERT_NO_FATAL_FAILURE(until_next_sleep());
  EXPECT_EQ(cockpit_url(), fw::local_url("connecting.html"));
  ASSERT_NO_FATAL_FAILURE(pass(base::lost_process_pause(1)));
  ASSERT_NO_FATAL_FAILURE(until_navigated(3));
  app_->pump();
  EXPECT_EQ(cockpit_url(), kArrivalTarget);
  EXPECT_EQ(navigated_at_, (std::vector<int64_t>{0, 10500, 12500}));
  ASSERT_TRUE(app_->pump_until([&] { return stages().size() == 6; }, 3s));
  EXPECT_EQ(stages(), (std::vector<std::string>{"navigate", "stalled", "navigate", "lost",
                                                "navigate", "committed"}));
  auto recs = data_of("cockpit-arrival");
  EXPECT_EQ(recs[1].value("reason", ""), "no commit within 10000 ms");
  EXPECT_EQ(recs[1].value("ms", 0), 10000);
  EXPECT_EQ(recs[3].value("reason", ""), "crashed");
}

TEST_F(ArrivalTest, AnArrivedPageThatLosesItsProcessIsBroughtBackWithoutAKey) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(until_navigated(1));
  ASSERT_NO_FATAL_FAILURE(until_next_sleep());  // arrived: waiting for a loss
  EXPECT_EQ(cockpit_url(), kArrivalTarget);
  // The page's own later loads are the agent's business.
  ASSERT_TRUE(app_->fail_load("cockpit", "http://127.0.0.1:3000/other", "refused"));
  ASSERT_TRUE(app_->navigate("cockpit", "http://127.0.0.1:3000/clients/8").value_or(false));
  app_->pump();
  EXPECT_EQ(stages(), (std::vector<std::string>{"navigate", "committed"}));

  // A loss soon after arrival, then one after a steady minute: the pauses
  // (a lost process's) grow after the first and start over after the second.
  const struct {
    int lived_ms;
    int pause_ms;
  } losses[] = {{1000, static_cast<int>(base::lost_process_pause(0).count())},
                {1000, static_cast<int>(base::lost_process_pause(1).count())},
                {shell::kSteadyPageMs, static_cast<int>(base::lost_process_pause(0).count())}};
  size_t navigations = 1;
  for (const auto& loss : losses) {
    SCOPED_TRACE(loss.lived_ms);
    clock_.advance(std::chrono::milliseconds(loss.lived_ms));
    const int64_t lost_at = clock_.steady_ms();
    ASSERT_TRUE(app_->end_web_process("cockpit", "exceeded the memory limit"));
    ASSERT_NO_FATAL_FAILURE(until_next_sleep());
    EXPECT_EQ(cockpit_url(), fw::local_url("connecting.html")) << "the blank view shows the splash";
    ASSERT_NO_FATAL_FAILURE(pass(std::chrono::milliseconds(loss.pause_ms)));
    ASSERT_NO_FATAL_FAILURE(until_navigated(++navigations));
    EXPECT_EQ(navigated_at_.back(), lost_at + loss.pause_ms);
    ASSERT_NO_FATAL_FAILURE(until_next_sleep());  // arrived again
    EXPECT_EQ(cockpit_url(), kArrivalTarget) << "back on its target";
  }
  ASSERT_TRUE(app_->pump_until([&] { return stages().size() == 2 + 3 * 3; }, 3s));
  auto recs = data_of("cockpit-arrival");
  EXPECT_EQ(recs[2].value("stage", ""), "lost");
  EXPECT_EQ(recs[2].value("reason", ""), "exceeded the memory limit");
  EXPECT_EQ(recs[2].value("url", ""), base::redact_url("http://127.0.0.1:3000/clients/8"));
  EXPECT_EQ(recs.back().value("stage", ""), "committed");
  EXPECT_EQ(recs.back().value("attempt", 0), 4);
}

// The server, or the proxy in front of it during a deploy, answers the page
// with an error for a while: each error page that commits is a failed try,
// logged with its status, and the splash takes its place at once and says
// the wait runs long; the tries wait longer each time, as after a failed
// load, until the page answers well and arrives.
TEST_F(ArrivalTest, AnErrorAnswerIsAFailedTryAndTheSplashTakesItsPlaceUntilThePageAnswersWell) {
  const std::vector<int> errors{500, 404, 503, 408, 429, 502};
  for (int status : errors) plays_.emplace_back(Play::Answer, status);
  ASSERT_NO_FATAL_FAILURE(start(true, kArrivalCockpit));
  for (size_t i = 0; i < errors.size(); ++i) {
    SCOPED_TRACE(errors[i]);
    ASSERT_NO_FATAL_FAILURE(until_navigated(i + 1));
    ASSERT_NO_FATAL_FAILURE(until_next_sleep());
    EXPECT_EQ(cockpit_url(), fw::local_url("connecting.html")) << "the error page stays shown";
    EXPECT_GE(waiting_heard(), i + 1) << "the splash offers its Restart button";
    const size_t step = std::min(i, shell::kRetryPausesMs.size() - 1);
    ASSERT_NO_FATAL_FAILURE(pass(std::chrono::milliseconds(shell::kRetryPausesMs[step])));
  }
  ASSERT_NO_FATAL_FAILURE(until_navigated(errors.size() + 1));
  ASSERT_NO_FATAL_FAILURE(until_next_sleep());  // arrived: waiting for a loss
  EXPECT_EQ(cockpit_url(), kArrivalCockpit);
  EXPECT_EQ(navigated_to_, std::vector<std::string>(errors.size() + 1, kArrivalCockpit));
  EXPECT_EQ(navigated_at_, (std::vector<int64_t>{0, 500, 1500, 3500, 7500, 15500, 23500}));
  ASSERT_TRUE(app_->pump_until([&] { return stages().size() == 14; }, 3s)) << stages().size();
  auto recs = data_of("cockpit-arrival");
  for (size_t i = 0; i < errors.size(); ++i) {
    SCOPED_TRACE(errors[i]);
    const auto& r = recs[2 * i + 1];
    EXPECT_EQ(r.value("stage", ""), "failed");
    EXPECT_EQ(r.value("attempt", 0), static_cast<int>(i + 1));
    EXPECT_EQ(r.value("status", 0), errors[i]);
    EXPECT_EQ(r.value("reason", ""), "the server answered " + std::to_string(errors[i]));
    EXPECT_EQ(r.value("url", ""), base::redact_url(kArrivalCockpit));
  }
  EXPECT_EQ(recs.back().value("stage", ""), "committed");
  EXPECT_EQ(recs.back().value("attempt", 0), 7);
  EXPECT_FALSE(recs.back().contains("status"));

  // Arrived, the page is the agent's: its own error pages are not retried.
  app_->answer_status("http://127.0.0.1:3000/clients/9", 500);
  ASSERT_TRUE(app_->navigate("cockpit", "http://127.0.0.1:3000/clients/9").value_or(false));
  app_->pump();
  EXPECT_EQ(cockpit_url(), "http://127.0.0.1:3000/clients/9");
  EXPECT_EQ(stages().size(), 14u);
}

// The page restored after a quiet update answers with an error: it may be
// gone for good, so the next try is the cockpit address, which arrives.
// A try that came to nothing otherwise keeps to the restored page.
TEST_F(ArrivalTest, ARestoredPageThatAnswersAnErrorGivesWayToTheCockpitAddress) {
  plays_ = {Try(Play::Fail), Try(Play::Answer, 404), Try(Play::Answer, 500)};
  ASSERT_NO_FATAL_FAILURE(start());
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(until_navigated(i + 1));
    ASSERT_NO_FATAL_FAILURE(until_next_sleep());
    ASSERT_NO_FATAL_FAILURE(pass(std::chrono::milliseconds(shell::kRetryPausesMs[i])));
  }
  ASSERT_NO_FATAL_FAILURE(until_navigated(4));
  ASSERT_NO_FATAL_FAILURE(until_next_sleep());  // arrived
  EXPECT_EQ(navigated_to_, (std::vector<std::string>{kArrivalTarget, kArrivalTarget,
                                                     kArrivalCockpit, kArrivalCockpit}));
  EXPECT_EQ(cockpit_url(), kArrivalCockpit);
  ASSERT_TRUE(app_->pump_until([&] { return stages().size() == 8; }, 3s)) << stages().size();
  auto recs = data_of("cockpit-arrival");
  EXPECT_EQ(recs[3].value("status", 0), 404);
  EXPECT_EQ(recs[3].value("url", ""), base::redact_url(kArrivalTarget));
  EXPECT_EQ(recs[4].value("url", ""), base::redact_url(kArrivalCockpit));
  EXPECT_EQ(recs[7].value("stage", ""), "committed");
}

// The splash put back after a try that came to nothing may register its
// listeners only after its load's end was reported (its calls and the
// engine's reports travel apart): it hears that the wait runs long all the
// same, as soon as it listens, and only while the cockpit waits for a try.
TEST_F(ArrivalTest, ASplashPutBackThatListensLateStillHearsThatTheWaitRunsLong) {
  listen_late_ = true;
  plays_ = {Try(Play::Answer, 500), Try(Play::Hang), Try(Play::Crash)};
  ASSERT_NO_FATAL_FAILURE(start(/*waiter_tells=*/false, kArrivalCockpit));
  const int bounds[] = {0, shell::kCommitBoundMs, 0};
  // A lost process waits as any lost view does.
  const std::chrono::milliseconds pauses[] = {std::chrono::milliseconds(shell::kRetryPausesMs[0]),
                                              std::chrono::milliseconds(shell::kRetryPausesMs[1]),
                                              base::lost_process_pause(2)};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(until_navigated(i + 1));
    if (bounds[i] > 0) {
      // Nothing is told: only the bound ends the wait.
      ASSERT_TRUE(clock_.wait_for_sleepers(1, 3s));
      ASSERT_NO_FATAL_FAILURE(pass(std::chrono::milliseconds(bounds[i])));
    } else {
      ASSERT_NO_FATAL_FAILURE(until_next_sleep());
    }
    ASSERT_TRUE(app_->pump_until([&] { return waiting_heard() >= i + 1; }, 3s))
        << "the splash never heard that the wait runs long";
    EXPECT_EQ(cockpit_url(), fw::local_url("connecting.html"));
    ASSERT_NO_FATAL_FAILURE(pass(pauses[i]));
  }
  ASSERT_NO_FATAL_FAILURE(until_navigated(4));
  ASSERT_NO_FATAL_FAILURE(until_next_sleep());  // arrived
  EXPECT_EQ(cockpit_url(), kArrivalCockpit);
  const size_t told = waiting_heard();
  // Arrived: a splash the agent reloads listens afresh and is told nothing.
  ASSERT_TRUE(app_->load_now("cockpit", fw::local_url("connecting.html")).value_or(false));
  app_->pump();
  EXPECT_EQ(waiting_heard(), told);
}

TEST_F(ArrivalTest, ACockpitWhoseProcessDiesAsItStartsIsTriedNoSoonerThanASecondAfter) {
  plays_ = {Play::Crash, Play::Crash, Play::Crash, Play::Crash, Play::Crash};
  ASSERT_NO_FATAL_FAILURE(start());
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NO_FATAL_FAILURE(until_navigated(i + 1));
    ASSERT_NO_FATAL_FAILURE(until_next_sleep());  // lost: the waiter pauses
    // Not a moment sooner than the pause after the loss.
    clock_.advance(base::lost_process_pause(i) - 1ms);
    EXPECT_FALSE(app_->pump_until([&] { return navigated_at_.size() > i + 1; }, 200ms))
        << "tried again before its pause";
    ASSERT_NO_FATAL_FAILURE(pass(1ms));
  }
  ASSERT_NO_FATAL_FAILURE(until_navigated(6));
  // Each loss came as its try started: 1, 2, 4, 8, then 8 s again.
  EXPECT_EQ(navigated_at_, (std::vector<int64_t>{0, 1000, 3000, 7000, 15000, 23000}));
  ASSERT_TRUE(app_->pump_until([&] { return stages().size() == 12; }, 3s)) << stages().size();
  const auto st = stages();
  for (size_t i = 1; i < 10; i += 2) EXPECT_EQ(st[i], "lost") << i;
  EXPECT_EQ(st.back(), "committed");
}

// Which reports are the armed navigation's news, without any thread.
TEST(CockpitArrivalRules, OnlyTheNavigationsOwnReportsAreNews) {
  using S = fw::PageLoadStage;
  const std::string splash = fw::local_url("connecting.html");
  const std::string page = "http://127.0.0.1:3000/";
  const struct {
    const char* what;
    std::vector<fw::PageLoadEvent> reports;
    shell::Arrival want;  // Stalled: no news
  } rows[] = {
      {"commit", {{S::Started, page}, {S::Committed, page}}, shell::Arrival::Committed},
      {"a redirect's commit",
       {{S::Committed, "https://signin.example/"}},
       shell::Arrival::Committed},
      {"failure", {{S::Started, page}, {S::Failed, page, "refused"}}, shell::Arrival::Failed},
      // A superseded load's failure comes before this one starts.
      {"failure before the start", {{S::Failed, page, "cancelled"}}, shell::Arrival::Stalled},
      {"the splash's own load",
       {{S::Started, splash}, {S::Committed, splash}},
       shell::Arrival::Stalled},
      {"the splash's failure",
       {{S::Started, page}, {S::Failed, splash, "cancelled"}},
       shell::Arrival::Stalled},
      {"process lost",
       {{S::Started, page}, {S::ProcessEnded, splash, "crashed"}},
       shell::Arrival::Lost},
  };
  fw::ManualClock clock;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    shell::CockpitArrival arrival;
    arrival.arm();
    for (const auto& r : row.reports)
      EXPECT_EQ(arrival.on_page_load(r), shell::AfterReport::Nothing);
    EXPECT_EQ(arrival.await_outcome(clock, 0ms).what, row.want);
  }

  // Arrived: a failed or committed later load is no news; a lost process is.
  shell::CockpitArrival arrival;
  arrival.arm();
  arrival.on_page_load({S::Committed, page});
  EXPECT_EQ(arrival.await_outcome(clock, 0ms).what, shell::Arrival::Committed);
  arrival.on_page_load({S::Started, page + "x"});
  arrival.on_page_load({S::Failed, page + "x", "refused"});
  arrival.on_page_load({S::Committed, page + "y"});
  EXPECT_EQ(arrival.on_page_load({S::Finished, splash}), shell::AfterReport::Nothing)
      << "arrived: no splash is told";
  arrival.on_page_load({S::ProcessEnded, page + "y", "crashed"});
  auto lost = arrival.await_loss(clock);
  EXPECT_EQ(lost.what, shell::Arrival::Lost);
  EXPECT_EQ(lost.reason, "crashed");
  // Retrying: a splash that finishes is told; before any navigation it is not.
  EXPECT_EQ(arrival.on_page_load({S::Finished, splash}), shell::AfterReport::TellWaiting);
  EXPECT_EQ(arrival.on_page_load({S::Finished, page}), shell::AfterReport::Nothing);
  EXPECT_EQ(shell::CockpitArrival().on_page_load({S::Finished, splash}),
            shell::AfterReport::Nothing);
}

// Which answers of the main document are error pages in the cockpit's place.
// The status is the final answer's (a redirect's own is never reported); the
// first outcome of a navigation holds.
TEST(CockpitArrivalRules, AnErrorAnswerIsAFailedTryAndAnyOtherAnswerArrives) {
  using S = fw::PageLoadStage;
  const std::string page = "http://127.0.0.1:3000/";
  const struct {
    int status;
    bool failed;
  } rows[] = {{200, false},
              {204, false},
              {400, false},
              {401, false},
              {403, false},
              {410, false},
              {499, false},
              {404, true},
              {408, true},
              {429, true},
              {500, true},
              {503, true},
              {599, true},
              {600, false},
              // A load that is not http(s): no status, nothing to refuse.
              {0, false}};
  fw::ManualClock clock;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    shell::CockpitArrival arrival;
    arrival.arm();
    EXPECT_EQ(arrival.on_page_load({S::Started, page}), shell::AfterReport::Nothing);
    EXPECT_EQ(arrival.on_page_load({S::Committed, page, {}, row.status}),
              row.failed ? shell::AfterReport::ShowSplash : shell::AfterReport::Nothing);
    auto news = arrival.await_outcome(clock, 0ms);
    EXPECT_EQ(news.what, row.failed ? shell::Arrival::Failed : shell::Arrival::Committed);
    EXPECT_EQ(news.status, row.failed ? row.status : 0);
  }

  // An error page on the sign-in server the cockpit sent us to counts too.
  shell::CockpitArrival redirected;
  redirected.arm();
  EXPECT_EQ(redirected.on_page_load({S::Committed, "https://signin.example/", {}, 502}),
            shell::AfterReport::ShowSplash);
  EXPECT_EQ(redirected.await_outcome(clock, 0ms).what, shell::Arrival::Failed);

  // A 200 after a 500 in the same try (the error page reloading itself) does
  // not turn the failed try into an arrival: the splash is already on its way.
  shell::CockpitArrival arrival;
  arrival.arm();
  EXPECT_EQ(arrival.on_page_load({S::Committed, page, {}, 500}), shell::AfterReport::ShowSplash);
  EXPECT_EQ(arrival.on_page_load({S::Started, page}), shell::AfterReport::Nothing);
  EXPECT_EQ(arrival.on_page_load({S::Committed, page, {}, 200}), shell::AfterReport::Nothing);
  auto news = arrival.await_outcome(clock, 0ms);
  EXPECT_EQ(news.what, shell::Arrival::Failed);
  EXPECT_EQ(news.status, 500);
  // The next try arrives when it answers well.
  arrival.arm();
  EXPECT_EQ(arrival.on_page_load({S::Committed, page, {}, 200}), shell::AfterReport::Nothing);
  EXPECT_EQ(arrival.await_outcome(clock, 0ms).what, shell::Arrival::Committed);
}

}  // namespace
}  // namespace shell_core_test
