// A page's grants on the real binary follow its document's own origin: the
// devserver's origin-calls page on the cockpit's own address, served
// sandboxed as untrusted content is, reads neither the dock, nor the window,
// nor the webviews; the same page served plainly reads all three.
#include "dock_e2e.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class PageOriginE2ETest : public DockE2ETest {};

TEST_F(PageOriginE2ETest, ASandboxedDocumentOnTheCockpitsAddressGetsNoGrant) {
  ASSERT_NO_FATAL_FAILURE(start());
  const char* commands[] = {"dock_state", "window_geometry", "webview:list"};
  struct Case {
    const char* path;
    const char* origin;  // the page's own self.origin
    bool granted;
  };
  const Case cases[] = {
      {"/origin-calls?sandbox=1", "null", false},
      {"/origin-calls", "http://localhost:3000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::size_t seen = reports_of("origin-calls").size();
    ASSERT_TRUE(
        drop("zav-cockpit-eval", "location.href = " + fw::dump_json(fw::Json(c.path)) + ";"));
    ASSERT_TRUE(wait_for([&] { return reports_of("origin-calls").size() > seen; }, kPage))
        << "the page never reported";
    const fw::Json got = reports_of("origin-calls").back();
    EXPECT_EQ(text(got, "origin"), c.origin);
    for (const char* cmd : commands) {
      SCOPED_TRACE(cmd);
      const fw::Json call = got["calls"].value(cmd, fw::Json::object());
      if (c.granted) {
        EXPECT_EQ(call.value("ok", false), true) << call.dump();
        EXPECT_NE(text(call, "text"), "null") << call.dump();
      } else {
        EXPECT_EQ(
            call,
            (fw::Json{{"ok", false},
                      {"error", std::string("command ") + cmd + " not allowed by the grants"}}));
      }
    }
  }
}

}  // namespace
}  // namespace e2e
