// The session cookie mirror on the real WebKit cookie store: a devserver page
// sets the cockpit's session cookie, the mirror (off the main thread, the
// store answering on it) finds it for the cockpit host, and a cookie of the
// same name for a look-alike domain, one that merely ends with the host's
// text, is never taken for it.
#include "page_test.h"

#include "base/address.h"
#include "cockpit_link/cookie_store.h"
#include "cockpit_link/services.h"
#include "devserver/server.h"
#include "framework/gtk/gtk_app.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace cockpit_link {
namespace {

using namespace std::chrono_literals;

class SessionCookieGtkTest : public fw::gtk::test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    ::setenv("ZAV_EVIDENCE_DIR", (data_dir_ + "/evidence").c_str(), 1);
    auto port = server_.start(0);
    ASSERT_TRUE(port) << port.error();
    origin_ = "http://localhost:" + std::to_string(*port);
    start_main(base_spec(), 800, 600);
    if (HasFatalFailure()) return;
  }
  void TearDown() override {
    PageTest::TearDown();
    server_.stop();
  }

  // Puts a cookie straight into the store, as another site would have.
  void add_cookie(const char* name, const char* value, const char* domain) {
    SoupCookie* c = soup_cookie_new(name, value, domain, "/", 3600);
    bool done = false;
    WebKitCookieManager* m = webkit_website_data_manager_get_cookie_manager(app_->data_manager());
    webkit_cookie_manager_add_cookie(
        m, c, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer flag) {
          webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
          *static_cast<bool*>(flag) = true;
        },
        &done);
    soup_cookie_free(c);
    ASSERT_TRUE(wait_until([&] { return done; }, 10s));
  }

  // The store as App::all_cookies reads it.
  std::vector<fw::Cookie> store() {
    std::optional<std::vector<fw::Cookie>> got;
    app_->all_cookies(
        [&](fw::Result<std::vector<fw::Cookie>> r) { got = r ? *r : std::vector<fw::Cookie>{}; });
    EXPECT_TRUE(wait_until([&] { return got.has_value(); }, 10s));
    return got.value_or(std::vector<fw::Cookie>{});
  }

  // One pass of the mirror on a worker, the main loop pumped meanwhile.
  void mirror_once(std::string& last) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      mirror_session_cookie_once(*app_, "localhost", last);
      done = true;
    });
    EXPECT_TRUE(wait_until([&] { return done.load(); }, 10s));
    worker.join();
  }

  devserver::Server server_;
  std::string origin_;
};

TEST_F(SessionCookieGtkTest, TheMirrorTakesThePageSetCookieAndNeverALookAlike) {
  add_cookie("zav_stg_session", "look-alike", "evillocalhost");
  add_cookie("zav_stg_session", "look-alike-dot", ".notlocalhost");
  std::string last;
  mirror_once(last);
  EXPECT_EQ(session_cookie(*app_), std::nullopt) << "a look-alike domain's cookie was taken";

  auto v = view(*main_, "cockpit", origin_ + "/__test/session?value=from-the-page");
  ASSERT_TRUE(wait_loaded(*v));
  bool found_page_cookie = false;
  int look_alikes = 0;
  for (const auto& c : store()) {
    if (c.name != "zav_stg_session") continue;
    if (c.value == "from-the-page")
      found_page_cookie = base::cookie_domain_matches(c.domain, "localhost");
    if (c.value.starts_with("look-alike")) ++look_alikes;
  }
  EXPECT_TRUE(found_page_cookie);
  EXPECT_EQ(look_alikes, 2) << "the look-alikes are still in the store";

  mirror_once(last);
  EXPECT_EQ(session_cookie(*app_), std::optional<std::string>("from-the-page"));

  // Signing out (the page clears it): the mirror follows; the look-alikes
  // still don't count.
  ASSERT_TRUE(v->load(origin_ + "/__test/session?value="));
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& c : store())
          if (c.value == "from-the-page") return false;
        return true;
      },
      10s));
  mirror_once(last);
  EXPECT_EQ(session_cookie(*app_), std::nullopt);
}

}  // namespace
}  // namespace cockpit_link
