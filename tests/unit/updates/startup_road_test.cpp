// The start-up road: what the splash hears, what the log says, the state the
// gate reads, and a relaunch only after a good install.
#include "road_fixture.h"

namespace updates_test {
namespace {

using updates::ServiceSetupError;

fw::Json say(const std::string& stage, fw::Json version, fw::Json pct) {
  return fw::Json{{"pct", pct}, {"stage", stage}, {"version", version}};
}

TEST_F(RoadTest, AFoundReleaseIsAnnouncedPieceByPieceInstalledAndRelaunched) {
  service_->checked = std::optional<updates::Release>(release("0.2.0"));
  service_->pieces = {{300, 1000}, {300, 1000}, {300, 1000}, {300, 1000}};
  updates::run_update_check(app_, deps());

  const std::vector<fw::Json> want = {
      say("checking", nullptr, nullptr), say("downloading", "0.2.0", 0), say("downloading", "0.2.0", 30),
      say("downloading", "0.2.0", 60),   say("downloading", "0.2.0", 90), say("downloading", "0.2.0", 100),
      say("restarting", "0.2.0", 100)};
  EXPECT_EQ(heard(), want);
  EXPECT_EQ(stages(), (std::vector<std::string>{"found", "installed"}));
  EXPECT_EQ(records()[0], (fw::Json{{"from", "0.1.89"}, {"stage", "found"}, {"to", "0.2.0"}}));
  EXPECT_EQ(service_->installs, std::vector<std::string>{"verified archive"});
  EXPECT_EQ(relaunches_, 1);
  EXPECT_EQ(updates::UPDATE_STATE.load(), updates::kUpdateInstalling) << "the gate keeps waiting until the end";
  EXPECT_EQ(timeouts_, std::vector<std::chrono::seconds>{std::chrono::seconds(10)});
}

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
    fresh();
    service_->checked = std::optional<updates::Release>(release("0.2.0"));
    service_->pieces = c.pieces;
    updates::run_update_check(app_, deps());
    auto got = heard();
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
         t.env_->set("ZAV_UPDATE_ENDPOINT", " not a url ");
         t.setup_error_ = ServiceSetupError{ServiceSetupError::Step::Unparseable, "not an absolute address"};
       },
       {{"endpoint", " not a url "}, {"error", "not an absolute address"}, {"stage", "endpoint-override-unparseable"}},
       "setup"},
      {"override refused",
       [](RoadTest& t) {
         t.env_->set("ZAV_UPDATE_ENDPOINT", "http://plain.test/latest.json");
         t.setup_error_ = ServiceSetupError{ServiceSetupError::Step::Refused, "https only"};
       },
       {{"endpoint", "http://plain.test/latest.json"}, {"error", "https only"}, {"stage", "endpoint-override-refused"}},
       "setup"},
      {"no client",
       [](RoadTest& t) { t.setup_error_ = ServiceSetupError{ServiceSetupError::Step::Build, "bad key"}; },
       {{"error", "bad key"}, {"stage", "no-updater"}},
       "setup"},
      {"check failed", [](RoadTest& t) { t.service_->checked = fw::err("unreachable"); },
       {{"error", "unreachable"}, {"on", "0.1.89"}, {"stage", "check-failed"}}, "check"},
      {"download refused",
       [](RoadTest& t) {
         t.service_->checked = std::optional<updates::Release>(release("0.3.0"));
         t.service_->downloaded = fw::err("the archive's signature does not verify");
       },
       {{"error", "the archive's signature does not verify"}, {"on", "0.1.89"}, {"stage", "install-failed"}, {"version", "0.3.0"}},
       "install"},
      {"install refused",
       [](RoadTest& t) {
         t.service_->checked = std::optional<updates::Release>(release("0.3.0"));
         t.service_->installed = fw::err("the archive holds a path with \"..\": ../x");
       },
       {{"error", "the archive holds a path with \"..\": ../x"}, {"on", "0.1.89"}, {"stage", "install-failed"}, {"version", "0.3.0"}},
       "install"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.arrange(*this);
    updates::run_update_check(app_, deps());
    auto recs = records();
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.back(), c.record);
    EXPECT_EQ(updates::UPDATE_STATE.load(), updates::kUpdateSettled);
    auto got = heard();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), (fw::Json{{"pct", nullptr}, {"reason", c.reason}, {"stage", "failed"}, {"version", "0.1.89"}}))
        << "the failure names the running version";
    EXPECT_EQ(relaunches_, 0);
  }
}

TEST_F(RoadTest, NothingNewerSaysNoneAndLetsTheGateGo) {
  updates::run_update_check(app_, deps());
  EXPECT_EQ(records(), std::vector<fw::Json>{(fw::Json{{"stage", "current"}, {"version", "0.1.89"}})});
  EXPECT_EQ(heard().back(), say("none", nullptr, nullptr));
  EXPECT_EQ(updates::UPDATE_STATE.load(), updates::kUpdateSettled);
  fw::ManualClock clock;
  updates::update_gate_wait(clock);  // returns at once: nothing to wait for
}

TEST_F(RoadTest, AReleaseFoundAfterTheGatesCeilingWaitsForTheQuietRoad) {
  // The cockpit loaded 12 s after start; the check answers only now.
  updates::UPDATE_STATE.store(updates::kUpdateSettled);
  service_->checked = std::optional<updates::Release>(release("0.2.0"));
  updates::run_update_check(app_, deps());
  EXPECT_EQ(relaunches_, 0);
  EXPECT_TRUE(service_->installs.empty()) << "no restart under the agent's hands";
  EXPECT_EQ(stages(), (std::vector<std::string>{"found", "deferred", "downloaded"}));
  auto pending = updates::QUIET_PENDING.lock();
  ASSERT_TRUE(pending->has_value());
  EXPECT_EQ((*pending)->update.version, "0.2.0");
  EXPECT_EQ(updates::UPDATE_STATE.load(), updates::kUpdateSettled);
}

}  // namespace
}  // namespace updates_test
