#pragma once
// What the tests of page scripts in real WebKit share: the window `main`,
// grants for loopback pages, a view's options with its init scripts, page
// evaluations that fail the test on an error, and a loopback page server.

#include "fixture.h"
#include "test_server.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fw::gtk::test {

class PageTest : public GtkTest {
 protected:
  // Starts the app from `spec` and opens the window `main`.
  void start_main(AppSpec spec, double width = 900, double height = 700) {
    start(std::move(spec));
    main_ = window("main", width, height);
    ASSERT_NE(main_, nullptr);
  }

  // `base` (or nothing) with each of `commands` granted to the pages of each
  // origin pattern, in every window.
  static std::shared_ptr<GrantTable> remote_grants(std::initializer_list<const char*> origins,
                                                   std::initializer_list<const char*> commands,
                                                   const GrantTable* base = nullptr) {
    auto grants = base ? std::make_shared<GrantTable>(*base) : std::make_shared<GrantTable>();
    for (const char* origin : origins)
      for (const char* cmd : commands) {
        CommandGrant g;
        g.remote = *OriginPattern::compile(origin);
        g.windows = {"*"};
        grants->add(cmd, g);
      }
    return grants;
  }

  // A view of 800 x 600 at `url`: `top` runs in the top frame, then `all` in
  // every frame, each in order.
  static WebviewOptions page_options(std::string label, std::string url,
                                     std::vector<std::string> top,
                                     std::vector<std::string> all = {}) {
    WebviewOptions o;
    o.label = std::move(label);
    o.url = std::move(url);
    o.bounds = {0, 0, 800, 600};
    for (auto& s : top) o.init_scripts.push_back({std::move(s), false});
    for (auto& s : all) o.init_scripts.push_back({std::move(s), true});
    return o;
  }

  // The value of `script` in the view's page; an error fails the test and
  // gives null.
  Json js(Webview& v, const std::string& script) {
    auto r = eval(v, script);
    EXPECT_TRUE(r) << r.error() << " in " << script;
    return r ? *r : Json();
  }

  std::shared_ptr<Window> main_;
};

// A page test whose pages come from a loopback server of its own: the server
// is up, and the app started with the window `main`.
class ServedPageTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    ASSERT_TRUE(server_.ok());
    start_main(app_for_pages());
  }
  // The app the pages run in: the fixture's base, unless a test grants or
  // answers more.
  virtual AppSpec app_for_pages() { return base_spec(); }

  TestServer server_;
};

}  // namespace fw::gtk::test
