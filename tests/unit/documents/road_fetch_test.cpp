// The WinFlex road's direct fetch with the real curl against the devserver's
// stand-ins of WinFlex's document fetcher on a free loopback port, walked on
// a scripted companion that never answers.

#include "devserver/server.h"
#include "documents/road_moo.h"
#include "documents/roads.h"
#include "road_rig.h"

#include <gtest/gtest.h>

namespace documents::testing {
namespace {

class MooFetch : public RoadRig {
 protected:
  void SetUp() override {
    RoadRig::SetUp();
    if (HasFatalFailure()) return;
    auto port = server_.start(0, 4);
    ASSERT_TRUE(port) << port.error();
    road_env_.fetch = default_road_env(app_).fetch;
    road_env_.cookie_header = [](const std::string&) -> std::optional<std::string> {
      return "ASP.NET_SessionId=s1";
    };
  }
  void TearDown() override {
    server_.stop();
    RoadRig::TearDown();
  }
  fw::Json fetch_step(const std::string& kind) {
    const std::string address =
        "http://127.0.0.1:" + std::to_string(server_.port()) + "/moo/wfw_imagefetch.aspx?" + kind;
    auto road = claim_road(*app_, address);
    EXPECT_TRUE(road);
    if (!road) return nullptr;
    walk(
        [&] {
          moo_docroad_run(*app_, road_env_, address, fw::Json{{"client", "c"}}, *road);
        },
        [](const std::string&, int) {});
    const fw::Json out = state(*app_).FGREAD2.lock()->outcome;
    return out["story"].is_array() && !out["story"].empty() ? out["story"][0] : fw::Json();
  }
  devserver::Server server_;
};

TEST_F(MooFetch, EachStandInOfTheFetcherGetsItsAnswer) {
  struct Case {
    const char* kind;
    const char* answer;
    bool landed;
  } const cases[] = {
      {"kind=pdf", "the navigation response is a PDF", true},
      // A slow fetcher is waited for, well inside curl's own limit.
      {"kind=stall&ms=1500", "the navigation response is a PDF", true},
      // curl stops at the import limit: nothing of the document is landed.
      {"kind=oversize", "fetch_failed", false},
      {"kind=oversize&length=none", "fetch_failed", false},
      {"kind=limit", "the navigation response is a PDF", true},
      {"kind=404", "the carrier answered 404 for its own document", false},
      // curl gives up after its tenth redirect.
      {"kind=loop", "fetch_failed", false},
      {"kind=html", "what the carrier returned is not a PDF", false},
      // The sign-in page it redirects to is no document either.
      {"kind=redirect", "what the carrier returned is not a PDF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    posts_.clear();
    const fw::Json first = fetch_step(c.kind);
    EXPECT_EQ(first["step"], "navigate-fetch");
    EXPECT_EQ(first["answer"], c.answer) << first.dump();
    EXPECT_EQ(posts_.size(), c.landed ? 1u : 0u);
    if (c.landed) {
      EXPECT_EQ(first["pages"], 2);
      EXPECT_EQ(posts_.at(0).first.rfind("%PDF-", 0), 0u);
      EXPECT_EQ(first["bytes"], posts_.at(0).first.size());
    }
  }
}

}  // namespace
}  // namespace documents::testing
