// The bridge road through the cockpit: ids and their waiters, what each
// delivery yields, deliveries out of order, late or from the wrong page, and
// the main-thread step against a headless cockpit webview.
#include "cockpit_link/engine.h"

#include "cockpit_link/services.h"
#include "cockpit_link_fixture.h"
#include "framework/headless/headless_app.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <regex>

namespace cockpit_link {
namespace {

using namespace std::chrono_literals;

// Plays both ends of an engine request made through the cockpit page. fetch_engine_via_cockpit
// issues an id, has a step posted with it and hands a wait to the pool; the answer arrives
// separately, through deliver_engine or the engine_delivery command, and is matched by that id.
// EngineBridge replaces step and pool with functions of the test, while EngineStep uses a headless
// window with a cockpit webview and pumps its main loop. Waiters are counted per application,
// which shows whether a finished request left one behind.
const std::string kBody = R"({"files":{"content.js":"1"}})";

// Runs the wait on a thread of its own, as the blocking pool would.
fw::Result<EngineWait> on_thread(std::function<EngineWait()> wait) {
  // The caller blocks in get() until the wait is over, and an exception from the wait would be
  // rethrown here rather than turned into an error result.
  return std::async(std::launch::async, std::move(wait)).get();
}

class EngineBridge : public CockpitLinkServerTest {
 protected:
  // One request whose step the test plays with `page` (given the id).
  RoadResult request(const std::function<void(std::uint64_t)>& page,
                     std::chrono::milliseconds limit = 2s) {
    BridgeDeps deps;
    // The page is played inside the step, before the wait reaches the pool. A delivery made here
    // therefore arrives before anyone waits for it and has to be kept for the wait.
    deps.post_step = [page](std::uint64_t id) {
      page(id);
      return true;
    };
    deps.on_pool = on_thread;
    deps.limit = limit;
    return fetch_engine_via_cockpit(app(), deps);
  }

  // A caller that is accepted as it stands: window, webview and origin all fit. Tests of refusals
  // change one of these and leave the rest.
  fw::Caller cockpit_caller() const {
    fw::Caller c;
    c.window = "main";
    c.webview = "cockpit";
    c.origin = fw::CallerOrigin::from_url(server_url() + "app/live", "zav");
    return c;
  }
};

TEST_F(EngineBridge, EachDeliveryYieldsItsResult) {
  // For a failure the code is the page's status, except that the absent marker gives notready with
  // code 0 whether it came with 200 or 0. A 200 whose body is not JSON keeps its 200, so the two
  // kinds of notready can be told apart.
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    RoadResult want;
  } cases[] = {
      {"files", 200, kBody, fw::Json{{"content.js", "1"}}},
      {"signed out", 401, "", EngineFailure{"auth", 401}},
      {"refused", 403, "{}", EngineFailure{"auth", 403}},
      {"server error", 500, "oops", EngineFailure{"service", 500}},
      {"the marker outranks a 200", 200, std::string(kEngineBridgeAbsent),
       EngineFailure{"notready", 0}},
      {"the page without the bridge", 0, std::string(kEngineBridgeAbsent),
       EngineFailure{"notready", 0}},
      {"the page's request failed", 0, "", EngineFailure{"unreachable", 0}},
      {"a 200 that is not JSON", 200, "<html>", EngineFailure{"notready", 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request([&](std::uint64_t id) {
                // True means a waiter was found, so the waiter must be registered before the step
                // is posted; otherwise a page that answers at once would be dropped.
                EXPECT_TRUE(deliver_engine(app(), id, {c.status, c.body}));
              }),
              c.want);
    EXPECT_EQ(engine_waiters(app()), 0u);
  }
}

TEST_F(EngineBridge, IdsRiseByOneAndOverlappingRequestsGetTheirOwnDelivery) {
  // Each request notes the id it was issued, so its answer can be told.
  std::atomic<std::uint64_t> first_id{0}, second_id{0};
  // Waits that outlast a slow machine: the test delivers, no limit ends them.
  auto first = std::async(std::launch::async,
                          [&] { return request([&](std::uint64_t id) { first_id = id; }, 60s); });
  // The ids are declared before both futures. If an assertion leaves the test early, the futures'
  // destructors wait for the requests while the ids they write to still exist.
  auto second = std::async(std::launch::async,
                           [&] { return request([&](std::uint64_t id) { second_id = id; }, 60s); });
  // The count alone is not enough: a waiter is registered before its step runs, so there can be
  // two waiters while an id is still 0.
  test_support::eventually(
      [&] { return engine_waiters(app()) >= 2 && first_id != 0 && second_id != 0; }, 30s, 5ms);
  ASSERT_EQ(engine_waiters(app()), 2u);
  ASSERT_NE(first_id.load(), 0u);
  ASSERT_NE(second_id.load(), 0u);
  // Values, not std::minmax's references to the loads' temporaries.
  const std::uint64_t lo = std::min(first_id.load(), second_id.load());
  const std::uint64_t hi = std::max(first_id.load(), second_id.load());
  // The requests share this test's application and no other request runs in it, so the two ids
  // must be neighbours.
  EXPECT_EQ(hi, lo + 1);
  // The later id first: each request still gets its own pair.
  EXPECT_TRUE(deliver_engine(app(), hi, {500, ""}));
  EXPECT_TRUE(deliver_engine(app(), lo, {401, ""}));
  EXPECT_FALSE(deliver_engine(app(), lo, {200, kBody})) << "a second delivery finds no waiter";
  auto a = first.get(), b = second.get();
  // Either thread may have been issued the lower id, so the expected answers are assigned by id
  // and not by which request was started first.
  const bool first_was_lo = first_id.load() == lo;
  EXPECT_EQ(first_was_lo ? a : b, RoadResult(EngineFailure{"auth", 401}));
  EXPECT_EQ(first_was_lo ? b : a, RoadResult(EngineFailure{"service", 500}));
}

TEST_F(EngineBridge, NoDeliveryEndsAsNotReadyAndALateOneIsDropped) {
  std::uint64_t issued = 0;
  EXPECT_EQ(request([&](std::uint64_t id) { issued = id; }, 80ms),
            RoadResult(EngineFailure{"notready", 0}));
  EXPECT_EQ(engine_waiters(app()), 0u);
  EXPECT_FALSE(deliver_engine(app(), issued, {200, kBody}));
  EXPECT_FALSE(deliver_engine(app(), issued + 1000, {200, kBody})) << "an id never issued";
  // The command still succeeds with null for a dropped delivery, so the page cannot tell from its
  // answer that nobody was waiting.
  auto answer = command::engine_delivery(app(), cockpit_caller(), issued, 200, kBody);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, fw::Json(nullptr));
}

TEST_F(EngineBridge, ARefusedStepOrAFailedWorkerIsNotReadyAtOnce) {
  // The only wait for a delivery is the one handed to the pool: a refused
  // step never hands it over, and a failed worker never runs it.
  int handed = 0;
  BridgeDeps deps;
  deps.post_step = [](std::uint64_t) { return false; };
  deps.on_pool = [&handed](std::function<EngineWait()> wait) {
    ++handed;
    return on_thread(std::move(wait));
  };
  EXPECT_EQ(fetch_engine_via_cockpit(app(), deps), RoadResult(EngineFailure{"notready", 0}));
  EXPECT_EQ(handed, 0) << "a refused step still waited for a delivery";
  deps.post_step = [](std::uint64_t) { return true; };
  deps.on_pool = [&handed](const std::function<EngineWait()>&) -> fw::Result<EngineWait> {
    ++handed;
    return fw::err("pool gone");
  };
  // The step is accepted this time, so the wait is handed over once, bringing the count from 0 to
  // 1, but the pool returns an error without running it.
  EXPECT_EQ(fetch_engine_via_cockpit(app(), deps), RoadResult(EngineFailure{"notready", 0}));
  EXPECT_EQ(handed, 1);
  // No wait ran in either request, so the waiter has to be removed on these failure paths as well.
  EXPECT_EQ(engine_waiters(app()), 0u);
}

TEST_F(EngineBridge, OnlyTheCockpitPageOnItsOwnOriginDelivers) {
  struct Case {
    const char* name;
    std::function<void(fw::Caller&)> change;
    bool delivered;
  } cases[] = {
      {"the cockpit page", [](fw::Caller&) {}, true},
      {"a carrier tab", [](fw::Caller& c) { c.webview = "carrier_fg"; }, false},
      {"another window", [](fw::Caller& c) { c.window = "standin-fg-1"; }, false},
      {"our own local page",
       [](fw::Caller& c) {
         c.origin = fw::CallerOrigin::from_url("zav://localhost/connecting.html", "zav");
       },
       false},
      {"another origin in the cockpit",
       [this](fw::Caller& c) {
         // The same port under the name localhost: an origin is compared by scheme, host and port,
         // so another name for the same machine is another origin.
         c.origin = fw::CallerOrigin::from_url(
             "http://localhost:" + std::to_string(server_.port()) + "/", "zav");
       },
       false},
      {"another port",
       [](fw::Caller& c) { c.origin = fw::CallerOrigin::from_url("http://127.0.0.1:1/", "zav"); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fw::Caller caller = cockpit_caller();
    c.change(caller);
    // The command answers null whether it delivers or refuses, so the request's own result is what
    // shows the difference. A refused one ends as a failure once its 150 ms are over.
    auto got = request(
        [&](std::uint64_t id) {
          auto answer = command::engine_delivery(app(), caller, id, 200, kBody);
          ASSERT_TRUE(answer);
          EXPECT_EQ(*answer, fw::Json(nullptr));
        },
        150ms);
    EXPECT_EQ(std::holds_alternative<fw::Json>(got), c.delivered);
  }
}

// The step against a headless cockpit webview: the page side is the eval
// responder, which answers as the bridge would.
class EngineStep : public EngineBridge {
 protected:
  // The labels main and cockpit are the ones cockpit_caller uses, and the address shares the
  // server's origin. The final pump lets the loop handle what creating the window and webview
  // queued.
  void SetUp() override {
    EngineBridge::SetUp();
    app_ = fw::HeadlessApp::create(fw::AppSpec{});
    fw::WindowOptions w;
    w.label = "main";
    auto window = app_->create_window(w);
    ASSERT_TRUE(window);
    fw::WebviewOptions v;
    v.label = "cockpit";
    v.url = server_url() + "app";
    ASSERT_TRUE((*window)->add_webview(v));
    app_->pump();
  }
  void TearDown() override {
    app_.reset();
    EngineBridge::TearDown();
  }
  RoadResult fetch_through_app() {
    // The fetch blocks until its answer comes while its step needs the main loop, so it runs on a
    // second thread and this one pumps. The 25 s outlast the road's 20 s wait, so even a request
    // without an answer ends within them.
    auto task = std::async(std::launch::async, [this] { return fetch_engine_via_cockpit(*app_); });
    EXPECT_TRUE(
        app_->pump_until([&] { return task.wait_for(0ms) == std::future_status::ready; }, 25s));
    return task.get();
  }
};

TEST_F(EngineStep, TheCockpitPageOnItsOriginIsAskedAndAnswers) {
  app_->set_eval_responder("cockpit", [this](const std::string& script) -> fw::Result<fw::Json> {
    std::smatch m;
    // The id is read out of the evaluated script, as the page would receive it. The files travel
    // through engine_delivery; the null returned below is just the result of the eval.
    if (std::regex_search(script, m, std::regex(R"(__zavEngineBridge\((\d+)\))")))
      (void)command::engine_delivery(app(), cockpit_caller(), std::stoull(m[1].str()), 200, kBody);
    return fw::Json(nullptr);
  });
  EXPECT_EQ(fetch_through_app(), RoadResult(fw::Json{{"content.js", "1"}}));
  ASSERT_EQ(app_->evals("cockpit").size(), 1u);
}

TEST_F(EngineStep, ACockpitWebviewOnAnotherOriginIsNeverAsked) {
  // Moves the webview to another origin under an unchanged label, so a check of the label alone
  // would still ask this page.
  ASSERT_TRUE(app_->navigate("cockpit",
                             "http://localhost:" + std::to_string(server_.port()) + "/elsewhere"));
  app_->pump();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch_through_app(), RoadResult(EngineFailure{"notready", 0}));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s)
      << "no 20 s wait for a page that cannot answer";
  EXPECT_TRUE(app_->evals("cockpit").empty());
}

}  // namespace
}  // namespace cockpit_link
