// Calls that wait and calls that must answer at once, through the real
// dispatcher: slow background messages run on the blocking pool, so quick
// calls beside them answer at once, and a fetch waiting for the cockpit's
// delivery never holds the thread that delivery needs.

#include "base/guarded.h"
#include "cockpit_link/engine.h"
#include "cockpit_link/http_client.h"
#include "core_fixture.h"
#include "dock/hosts.h"
#include "support/mute_server.h"
#include "unit/framework/test_grants.h"

#include <regex>

namespace shell_core_test {
namespace {

const std::string kBody = R"({"files":{"content.js":"1"}})";

class PoolsTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    ASSERT_NE(mute_.port(), 0);
    cockpit_ = "http://127.0.0.1:" + std::to_string(mute_.port()) + "/";
    write_text(root_ / "hosts.json", R"({"fg_domain":"fg.test"})");
    env_->set("ZAV_COCKPIT_URL", cockpit_);
    env_->set("ZAV_QUIETRETRY_OFF", "1");
    env_->set(dock::kHostsFileVar, (root_ / "hosts.json").string());
    grants_ = fw::testing::build_table({
        {{"main"}, {"carrier_fg"}, {"https://*.fg.test"}, {"bg_message"}},
        {{"main"},
         {"cockpit"},
         {"http://127.0.0.1:*"},
         {"dock_state", "engine_delivery", "fetch_engine", "open_external"}},
    });
    make_app();
    auto moved = app_->navigate("cockpit", cockpit_ + "app");
    ASSERT_TRUE(moved && *moved);
    fw::WebviewOptions carrier;
    carrier.label = "carrier_fg";
    carrier.url = "https://portal.fg.test/quote";
    ASSERT_TRUE(app_->window("main")->add_webview(std::move(carrier)));
    app_->pump();
    ASSERT_EQ(app_->webview("cockpit")->url(), cockpit_ + "app");
  }

  test_support::MuteServer mute_;
  std::string cockpit_;
};

TEST_F(PoolsTest, SixteenSlowMessagesInFlightDelayNoQuickCall) {
  std::vector<fw::PendingCall> relays;
  relays.reserve(16);
  for (int i = 0; i < 16; ++i)
    relays.push_back(
        app_->invoke("carrier_fg", "bg_message", {{"msg", {{"type", "zav-get-fields"}}}}));
  // As many as the page's share of the curl slots wait on the server at
  // once, the rest in the page's line; none of them holds the cockpit up.
  const auto share = static_cast<size_t>(cockpit_link::kPageCurlChildren);
  EXPECT_TRUE(eventually([&] { return mute_.connections() >= share; }, 5s))
      << mute_.connections() << " in flight";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(mute_.connections(), share) << "the page took more than its share of the slots";

  auto delivery =
      app_->invoke("cockpit", "engine_delivery", {{"reqId", 1}, {"status", 200}, {"body", ""}});
  auto external = app_->invoke("cockpit", "open_external", {{"url", "ftp://a.test/"}});
  auto state = app_->invoke("cockpit", "dock_state");
  EXPECT_TRUE(state.answered()) << "dock_state answers inside the dispatcher";
  ASSERT_TRUE(delivery.wait(60s)) << "engine_delivery never answered";
  ASSERT_TRUE(external.wait(60s)) << "open_external never answered";
  // Answered while every relay still waits on the server: not behind them.
  for (const auto& r : relays) EXPECT_FALSE(r.answered()) << r.text();
  EXPECT_TRUE(delivery.ok()) << delivery.error();
  EXPECT_EQ(external.value().value("reason", ""), "refused");
}

class BridgedFetches : public PoolsTest, public ::testing::WithParamInterface<int> {};

TEST_P(BridgedFetches, EachGetsThePagesFiles) {
  env_->set("ZAV_FORCE_ENGINE_BRIDGE", "1");
  // Whatever an earlier fetch of this process stored is no longer fresh.
  cockpit_link::ENGINE_CACHE.store(
      fw::Json::object(), fw::real_clock().steady_ms() - cockpit_link::kEngineFreshMs - 1000);
  // The cockpit page's bridge: each request it is asked for is delivered
  // through the command table, as the page's own script does.
  auto asked = std::make_shared<base::Guarded<std::vector<std::uint64_t>>>();
  app_->set_eval_responder("cockpit", [asked](const std::string& script) -> fw::Result<fw::Json> {
    std::smatch m;
    if (std::regex_search(script, m, std::regex(R"(__zavEngineBridge\((\d+)\))")))
      asked->lock()->push_back(std::stoull(m[1].str()));
    return fw::Json(nullptr);
  });
  const int n = GetParam();
  std::vector<fw::PendingCall> fetches;
  fetches.reserve(n);
  for (int i = 0; i < n; ++i) fetches.push_back(app_->invoke("cockpit", "fetch_engine"));

  const auto t0 = std::chrono::steady_clock::now();
  std::vector<fw::PendingCall> deliveries;
  auto all_answered = [&] {
    return std::all_of(fetches.begin(), fetches.end(),
                       [](const fw::PendingCall& c) { return c.answered(); });
  };
  eventually(
      [&] {
        if (all_answered()) return true;
        app_->pump();
        std::vector<std::uint64_t> ids;
        ids.swap(*asked->lock());
        for (auto id : ids)
          deliveries.push_back(app_->invoke("cockpit", "engine_delivery",
                                            {{"reqId", id}, {"status", 200}, {"body", kBody}}));
        return false;
      },
      25s);
  // A starved fetch waits out its 20 s for the page; a busy machine is slow,
  // but nowhere near that.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
  // A fetch that starts after an earlier one was delivered takes the fresh
  // cache instead of asking; none asks twice.
  EXPECT_GE(deliveries.size(), 1u);
  EXPECT_LE(deliveries.size(), static_cast<size_t>(n)) << "no fetch asked the page twice";
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(fetches[i].answered());
    EXPECT_EQ(fetches[i].value(), (fw::Json{{"files", {{"content.js", "1"}}}, {"ok", true}}))
        << fetches[i].text();
  }
}

INSTANTIATE_TEST_SUITE_P(AtOnce, BridgedFetches, ::testing::Values(8, 12));

}  // namespace
}  // namespace shell_core_test
