// The access gate on the real binary: the access key reaches the product's
// own gate page and no page of another origin, not even one that replaced
// what a late script would use. The foreign page comes from a second
// devserver on another loopback port; the key is never written to a log.
#include "dock_e2e.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kKey = "gate-key-e2e-5c1f";

bool holds_key(const fw::Json& j) { return fw::dump_json(j).find(kKey) != std::string::npos; }

class GateE2ETest : public DockE2ETest {
 protected:
  void go(const std::string& address) {
    ASSERT_TRUE(
        drop("zav-cockpit-eval", "location.href=" + fw::dump_json(fw::Json(address)) + ";"));
  }
  static bool reported(const devserver::Server& server, const std::string& kind) {
    for (auto& r : server.state().reports())
      if (r.value("kind", "") == kind) return true;
    return false;
  }
};

TEST_F(GateE2ETest, TheKeyReachesOnlyTheProductsOwnOrigin) {
  devserver::Server foreign;
  auto port = foreign.start(0);
  ASSERT_TRUE(port) << port.error();
  ASSERT_NO_FATAL_FAILURE(start({{"ZAV_ACCESS_KEY", kKey}}));

  go("http://127.0.0.1:" + std::to_string(*port) + "/gate?hostile=1");
  ASSERT_TRUE(wait_for([&] { return reported(foreign, "gate-page"); }, 30s))
      << "the foreign gate never loaded";

  // The product's own gate, with the same hostile script: the key still
  // goes out, by the built-ins taken at document start.
  go("http://localhost:3000/gate?hostile=1");
  ASSERT_TRUE(wait_for([&] { return report("gate-unlock").has_value(); }, 30s))
      << "the product gate never opened";
  EXPECT_EQ(fw::parse_json(text(*report("gate-unlock"), "body")).value_or(fw::Json()),
            (fw::Json{{"key", kKey}}));
  ASSERT_TRUE(wait_for([&] { return reports_of("done").size() >= 2; }, 30s))
      << "the opened gate did not give way to the cockpit";

  for (auto& r : foreign.state().reports())
    EXPECT_FALSE(holds_key(r)) << "the foreign origin saw the key: " << r.dump();
  EXPECT_FALSE(reported(foreign, "gate-unlock"));
  for (auto& r : reports_of("gate-seen"))
    EXPECT_FALSE(holds_key(r)) << "a replaced built-in saw the key: " << r.dump();
  EXPECT_EQ(read_file(log_file()).find(kKey), std::string::npos) << "the key is in the event log";
  EXPECT_EQ(read_file(dir() / "shell.stderr").find(kKey), std::string::npos);
  EXPECT_EQ(read_file(dir() / "shell.stdout").find(kKey), std::string::npos);
}

}  // namespace
}  // namespace e2e
