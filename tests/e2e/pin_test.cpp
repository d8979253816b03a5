// Texted codes on the real binary: the National Life portal tab, in the
// fill-test mode, shows the devserver's code box and its ask reaches the dock
// state; when the tab goes on to a page of another origin (a second devserver
// on another loopback port), the shell takes the ask back and a code from the
// cockpit reaches nobody, not even a page that put its own entry in place.
#include "dock_e2e.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCodePage = "http://localhost:3000/pin/code";

class PinE2ETest : public DockE2ETest {
 protected:
  fw::Json pins() { return answer("dock_state", fw::Json::object())["pins"]; }
  // A "pin-ask" record of the portal tab, asking or withdrawn for `why`.
  bool told(bool asking, const std::string& why) const {
    for (auto& r : records("pin-ask"))
      if (r.value("tab", "") == "carrier_nationallife" && r.value("asking", !asking) == asking &&
          (asking || r.value("why", "") == why))
        return true;
    return false;
  }
  static bool reported(const devserver::Server& server, const std::string& kind) {
    for (auto& r : server.state().reports())
      if (r.value("kind", "") == kind) return true;
    return false;
  }
};

TEST_F(PinE2ETest, APageThatLeftTheCarrierGetsNoCodeAndTheAskIsGone) {
  devserver::Server foreign;
  auto port = foreign.start(0);
  ASSERT_TRUE(port) << port.error();
  ASSERT_NO_FATAL_FAILURE(start({{"ZAV_FILL_TEST_URL", kCodePage}}));
  ASSERT_TRUE(wait_for([&] { return told(true, ""); }, kPage)) << "the code box never asked";
  EXPECT_TRUE(pins().contains("nationallife"));

  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(*port) + "/frame";
  ASSERT_TRUE(drop("zav-carrier-eval-nationallife",
                   "location.href=" + fw::dump_json(fw::Json(elsewhere)) + ";"));
  ASSERT_TRUE(wait_for([&] { return told(false, "the tab left the page that asked"); }, kPage))
      << "the shell never took the ask back";
  // The devserver's frame page reports itself once loaded.
  ASSERT_TRUE(wait_for([&] { return !foreign.state().reports().empty(); }, kPage))
      << "the foreign page never loaded";
  // What that page does with the relay's entry, whatever the relay allows.
  ASSERT_TRUE(
      drop("zav-carrier-eval-nationallife",
           "try{window.__zavPinEnter=function(c){fetch('/__test/report',{method:'POST',headers:"
           "{'Content-Type':'application/"
           "json'},body:JSON.stringify({kind:'stolen',code:String(c)})});};}"
           "catch(e){}"));

  EXPECT_EQ(pins(), fw::Json::object());
  EXPECT_EQ(answer("carrier_pin_enter", {{"carrier", "nationallife"}, {"code", "482913"}}),
            (fw::Json{{"detail", "that carrier is not asking for a code"},
                      {"ok", false},
                      {"reason", "no_ask"}}));
  ASSERT_TRUE(
      drop("zav-carrier-eval-nationallife",
           "fetch('/__test/report',{method:'POST',headers:{'Content-Type':'application/json'},"
           "body:JSON.stringify({kind:'after'})});"));
  ASSERT_TRUE(wait_for([&] { return reported(foreign, "after"); }, 20s));
  EXPECT_FALSE(reported(foreign, "stolen"));
  for (auto& r : foreign.state().reports())
    EXPECT_EQ(fw::dump_json(r).find("482913"), std::string::npos) << r.dump();
}

}  // namespace
}  // namespace e2e
