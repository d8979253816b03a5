// The fill-engine fetch: what a body yields, the 60 s cache on a driven
// clock, which road runs after which failure and what is logged, and the
// direct road with the real curl against the devserver's engine.
#include "cockpit_link/engine.h"

#include "cockpit_link/services.h"
#include "cockpit_link_fixture.h"

#include <gtest/gtest.h>

namespace cockpit_link {
namespace {

using namespace std::chrono_literals;

// Follows an engine fetch from the response body to the answer given to the caller. A body becomes
// files or a cause; the cause of a direct failure decides whether the bridge is tried, and a
// success from either road goes into the cache. EngineFetch checks these decisions with roads that
// count their runs and a driven clock. EngineDirect sends real requests, after telling the
// devserver over HTTP how to answer the next ones.
const fw::Json kFiles = {{"content.js", "window.filled = 1;"}};

TEST(EngineBody, EachBodyYieldsItsFilesOrCause) {
  // JSON without a usable files object is a service failure, while a body that is not JSON is
  // notready; the status is passed on as the code in both. A files key at the top settles the
  // matter even when it is null, so data is looked at just when that key is absent.
  struct Case {
    const char* name;
    std::string body;
    std::uint16_t status;
    RoadResult want;
  } cases[] = {
      {"files at the top", R"({"files":{"a.js":"1"}})", 200, fw::Json{{"a.js", "1"}}},
      {"files inside data", R"({"ok":true,"data":{"files":{"b.js":"2"}}})", 200,
       fw::Json{{"b.js", "2"}}},
      {"an empty engine passes", R"({"files":{}})", 200, fw::Json::object()},
      {"top-level null files win over data", R"({"files":null,"data":{"files":{"b.js":"2"}}})", 200,
       EngineFailure{"service", 200}},
      {"files as an array", R"({"files":["a.js"]})", 200, EngineFailure{"service", 200}},
      {"no files anywhere", R"({"ok":true})", 201, EngineFailure{"service", 201}},
      {"data that is not an object", R"({"data":[{"files":{}}]})", 200,
       EngineFailure{"service", 200}},
      {"a JSON array", R"([1,2])", 200, EngineFailure{"service", 200}},
      {"not JSON", "<html>maintenance</html>", 200, EngineFailure{"notready", 200}},
      {"empty body of a 204", "", 204, EngineFailure{"notready", 204}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine_files_from_body(c.body, c.status), c.want);
  }
}

TEST(EngineCauses, OnlyServerFailuresAreProvenAndTheLoadersGetThemInOrder) {
  EXPECT_EQ(engine_proven_causes_json(), R"(["unreachable","auth","service"])");
  // Near misses in case and trailing space, and the empty cause, must not match: causes are
  // compared exactly. notready is a real cause, but it does not prove a server failure.
  for (const char* c : {"notready", "Auth", "", "unreachable "})
    EXPECT_FALSE(engine_cause_proves_our_server_failed(c)) << c;
}

// Roads that count their runs and answer what the test set.
class EngineFetch : public CockpitLinkServerTest {
 protected:
  fw::Json fetch() { return fetch_in(cache_); }
  // The roads read direct_ and bridge_ when they run, so a test can change the outcomes between
  // fetches that share one cache.
  fw::Json fetch_in(EngineCache& cache) {
    EngineRoads roads;
    roads.clock = &clock_;
    roads.direct = [this]() -> fw::Result<RoadResult> {
      ++direct_runs_;
      // An empty direct_ plays a worker that failed, which is an error of the call itself and not
      // an EngineFailure reported by the road.
      if (!direct_) return fw::err("the blocking pool is gone");
      return *direct_;
    };
    roads.bridge = [this] {
      ++bridge_runs_;
      return bridge_;
    };
    return fetch_engine_answer(cache, roads);
  }

  fw::ManualClock clock_;
  EngineCache cache_;
  std::optional<RoadResult> direct_ = RoadResult(kFiles);
  RoadResult bridge_ = EngineFailure{"notready", 0};
  int direct_runs_ = 0;
  int bridge_runs_ = 0;
};

TEST_F(EngineFetch, ASuccessIsAnsweredFromTheCacheForLessThanSixtySeconds) {
  EXPECT_EQ(fetch(), (fw::Json{{"ok", true}, {"files", kFiles}}));
  // From here a direct run would answer 502, so getting the files again shows that the cache
  // answered.
  direct_ = EngineFailure{"service", 502};
  clock_.advance(59'900ms);
  env_.set("ZAV_FORCE_ENGINE_BRIDGE", "1");  // a hit reads no switch
  EXPECT_EQ(fetch(), (fw::Json{{"ok", true}, {"files", kFiles}}));
  EXPECT_EQ(direct_runs_, 1);
  EXPECT_EQ(bridge_runs_, 0);

  env_.unset("ZAV_FORCE_ENGINE_BRIDGE");
  clock_.advance(100ms);  // exactly 60 s: a new fetch, and its failure is answered
  EXPECT_EQ(fetch(), (fw::Json{{"ok", false}, {"cause", "service"}, {"code", 502}}));
  EXPECT_EQ(direct_runs_, 2);
  // The stale pair stays: a later success is needed to replace it.
  EXPECT_EQ(cache_.fresh(clock_.steady_ms() - 60'000 + 1), kFiles);
}

TEST_F(EngineFetch, OnlyExactlyOneForcesTheBridge) {
  for (const char* v : {" 1", "true", "01", ""}) {
    SCOPED_TRACE(v);
    env_.set("ZAV_FORCE_ENGINE_BRIDGE", v);
    // The direct road has to fail here: a success would be cached in the first round and the later
    // values would not reach a road. The cause service is final, so a bridge run could come only
    // from the switch.
    direct_ = EngineFailure{"service", 500};
    direct_runs_ = bridge_runs_ = 0;
    fetch();
    EXPECT_EQ(direct_runs_, 1);
    EXPECT_EQ(bridge_runs_, 0);
  }
  env_.set("ZAV_FORCE_ENGINE_BRIDGE", "1");
  direct_runs_ = 0;
  bridge_ = EngineFailure{"unreachable", 0};
  EXPECT_EQ(fetch(), (fw::Json{{"ok", false}, {"cause", "unreachable"}, {"code", 0}}));
  EXPECT_EQ(direct_runs_, 0);
  EXPECT_EQ(bridge_runs_, 1);
}

// auth and unreachable go on to the bridge, and the bridge's outcome, good or bad, becomes the
// answer. The other cases give the bridge files to return, so a wrong run would show in the answer
// as well as in the count.
TEST_F(EngineFetch, EachDirectOutcomeTakesItsRoad) {
  struct Case {
    const char* name;
    std::optional<RoadResult> direct;
    RoadResult bridge;
    fw::Json want;
    int bridge_runs;
  } cases[] = {
      {"auth then a bridge success",
       EngineFailure{"auth", 401},
       kFiles,
       {{"ok", true}, {"files", kFiles}},
       1},
      {"forbidden then a bridge failure",
       EngineFailure{"auth", 403},
       EngineFailure{"service", 500},
       {{"ok", false}, {"cause", "service"}, {"code", 500}},
       1},
      {"unreachable, bridge absent",
       EngineFailure{"unreachable", 0},
       EngineFailure{"notready", 0},
       {{"ok", false}, {"cause", "notready"}, {"code", 0}},
       1},
      {"service is final",
       EngineFailure{"service", 502},
       kFiles,
       {{"ok", false}, {"cause", "service"}, {"code", 502}},
       0},
      {"notready is final",
       EngineFailure{"notready", 200},
       kFiles,
       {{"ok", false}, {"cause", "notready"}, {"code", 200}},
       0},
      {"a failed worker",
       std::nullopt,
       kFiles,
       {{"ok", false}, {"cause", "notready"}, {"code", 0}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new cache for each case; otherwise the files of the first success would answer the cases
    // after it.
    EngineCache cache;
    direct_ = c.direct;
    bridge_ = c.bridge;
    bridge_runs_ = 0;
    EXPECT_EQ(fetch_in(cache), c.want);
    EXPECT_EQ(bridge_runs_, c.bridge_runs);
  }
  // A bridge success is cached like a direct one: a repeat asks nobody.
  direct_ = EngineFailure{"auth", 401};
  bridge_ = kFiles;
  // cache_ was not used by the loop above, so this fetch really takes the roads and fills it. The
  // counters are cleared afterwards so that they cover the repeat alone.
  fetch();
  direct_runs_ = bridge_runs_ = 0;
  EXPECT_EQ(fetch()["files"], kFiles);
  EXPECT_EQ(direct_runs_ + bridge_runs_, 0);
}

// The direct road with the real curl against the devserver's engine.
class EngineDirect : public CockpitLinkServerTest {
 protected:
  // http_call's own quiet retry of a 502 or a dead server is not this road's.
  void SetUp() override {
    CockpitLinkServerTest::SetUp();
    env_.set("ZAV_QUIETRETRY_OFF", "1");
  }
  // A failed ASSERT in here ends this helper and not the calling test, which then goes on with
  // whatever answer the server had before.
  void engine_answers(const std::string& query) {
    auto r = http_call(app(), "GET", "/__test/engine?" + query, std::nullopt, {}, 5);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->status, 200);
  }
  // Returns the engine requests the devserver saw, leaving out those to other paths. A failed
  // query gives an empty list, which the caller's check of the size turns into a test failure.
  std::vector<fw::Json> engine_requests() {
    auto r = http_call(app(), "GET", "/__test/product/requests", std::nullopt, {}, 5);
    std::vector<fw::Json> out;
    if (!r) return out;
    for (const auto& q : fw::parse_json(r->body).value_or(fw::Json::array()))
      if (q.value("path", "") == "/api/fill/engine") out.push_back(q);
    return out;
  }
};

TEST_F(EngineDirect, TheAccessKeyGoesTrimmedAndOnlyWhenThereIsOne) {
  engine_answers("key=k-123");
  // The server expects k-123 exactly, so the blanks and the tab around it must be gone before the
  // key is sent.
  env_.set("ZAV_ACCESS_KEY", "  k-123 \t");
  auto got = engine_direct_fetch(app());
  ASSERT_TRUE(std::holds_alternative<fw::Json>(got)) << std::get<EngineFailure>(got).cause;
  EXPECT_TRUE(std::get<fw::Json>(got).contains("content.js"));

  // A blank key trims to nothing and must send no header at all, the same as an unset one; the
  // server answers both with 401.
  env_.set("ZAV_ACCESS_KEY", "   ");
  EXPECT_EQ(engine_direct_fetch(app()), RoadResult(EngineFailure{"auth", 401}));
  env_.unset("ZAV_ACCESS_KEY");
  EXPECT_EQ(engine_direct_fetch(app()), RoadResult(EngineFailure{"auth", 401}));

  auto seen = engine_requests();
  // One request per fetch, in the order of the calls above, which is what the indexes below rely
  // on.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0]["headers"].value("x-zav-access", ""), "k-123");
  EXPECT_FALSE(seen[1]["headers"].contains("x-zav-access"));
  EXPECT_FALSE(seen[2]["headers"].contains("x-zav-access"));
  for (const auto& r : records())
    EXPECT_EQ(r.dump().find("k-123"), std::string::npos) << "the key is never logged";
}

TEST_F(EngineDirect, EachServerAnswerHasItsCause) {
  struct Case {
    const char* answer;
    RoadResult want;
  } cases[] = {
      {"answer=forbidden", EngineFailure{"auth", 403}},
      {"answer=service", EngineFailure{"service", 502}},
      {"answer=notjson", EngineFailure{"notready", 200}},
      {"answer=empty", EngineFailure{"notready", 204}},
      {"answer=nofiles", EngineFailure{"service", 200}},
      {"answer=nullfiles", EngineFailure{"service", 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    engine_answers(c.answer);
    EXPECT_EQ(engine_direct_fetch(app()), c.want);
  }
  engine_answers("answer=nested");
  // Files nested under data must also be found in a body that came through the real curl.
  auto nested = engine_direct_fetch(app());
  ASSERT_TRUE(std::holds_alternative<fw::Json>(nested));
  EXPECT_TRUE(std::get<fw::Json>(nested).contains("carrier-detect.js"));
  // This covers the failures of the loop too: a 403 or 502 is still an answer, and the direct road
  // leaves those unlogged.
  EXPECT_FALSE(last_record("engine-fetch")) << "an answered request writes no engine record";
}

TEST_F(EngineDirect, ADeadServerAndNoBridgeLogBothRoadsInOrder) {
  // Nothing listens on this port, so curl fails without an HTTP status and the cause is
  // unreachable, which sends the fetch on to the bridge.
  env_.set("ZAV_COCKPIT_URL", "http://127.0.0.1:" + std::to_string(dead_port()) + "/");
  EngineCache cache;
  EngineRoads roads;
  roads.direct = [this]() -> fw::Result<RoadResult> { return engine_direct_fetch(app()); };
  roads.bridge = [] { return RoadResult(EngineFailure{"notready", 0}); };
  EXPECT_EQ(fetch_engine_answer(cache, roads),
            (fw::Json{{"ok", false}, {"cause", "notready"}, {"code", 0}}));
  std::vector<fw::Json> logged;
  // Filtered by kind, so other events in the same log do not disturb the count or the order.
  for (auto& r : records())
    if (r.value("kind", "") == "engine-fetch") logged.push_back(r["data"]);
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0]["road"], "direct-curl");
  EXPECT_EQ(logged[0]["cause"], "unreachable");
  // The reason is curl's to word, so the test asks just that there is one.
  EXPECT_FALSE(logged[0].value("why", "").empty());
  // The second record names in after the direct road's cause, so the log shows why the bridge was
  // tried; the answer to the caller carries the bridge's cause alone.
  EXPECT_EQ(
      logged[1],
      (fw::Json{{"road", "cockpit-bridge"}, {"after", "unreachable"}, {"cause", "notready"}}));
}

}  // namespace
}  // namespace cockpit_link
