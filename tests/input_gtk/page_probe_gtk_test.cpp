// The page questions that guard a trusted-input step, asked of real WebKit
// pages that try to bend the answers: a page that replaces elementFromPoint,
// activeElement and the prototypes behind them, and a focus inside a frame
// of another origin. Also the keyboard-focus test of the calling view.

#include "page_test.h"
#include "test_server.h"

#include "input/page_target.h"

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace input_test {
namespace {

using namespace std::chrono_literals;
using fw::Json;

// Every answer the page's own world could give is the plain text field.
constexpr const char* kLyingPage = R"(<!doctype html><html><body style="margin:0">
<button id="go" style="position:absolute;left:0;top:0;width:300px;height:100px">Submit application</button>
<input id="name" type="text" style="position:absolute;left:0;top:200px">
<input id="pw" type="password" autocomplete="current-password" style="position:absolute;left:0;top:300px">
<script>
  var fake = document.getElementById('name');
  var lie = function () { return fake; };
  document.elementFromPoint = lie;
  Document.prototype.elementFromPoint = lie;
  Object.defineProperty(Document.prototype, 'activeElement', {get: lie, configurable: true});
  Object.defineProperty(document, 'activeElement', {get: lie, configurable: true});
  Object.defineProperty(HTMLInputElement.prototype, 'type', {get: function () { return 'text'; }});
  Object.defineProperty(Element.prototype, 'localName', {get: function () { return 'input'; }});
  Object.defineProperty(Element.prototype, 'tagName', {get: function () { return 'INPUT'; }});
  Element.prototype.getAttribute = function () { return ''; };
  Node.prototype.contains = function () { return true; };
  String.prototype.toLowerCase = function () { return 'input'; };
</script></body></html>)";

class PageProbeTest : public fw::gtk::test::ServedPageTest {
 protected:
  void SetUp() override {
    ServedPageTest::SetUp();
    ASSERT_TRUE(other_.ok());
  }

  std::shared_ptr<fw::Webview> open(const std::string& url) {
    auto v = view(*main_, page_options("carrier_fg", url, {}));
    EXPECT_TRUE(wait_loaded(*v));
    return v;
  }

  // Asks as a step guard does, from a worker, while this thread runs the loop.
  std::optional<input::PageElement> ask(const std::shared_ptr<fw::Webview>& v,
                                        const std::string& script) {
    std::atomic<bool> done{false};
    std::optional<input::PageElement> out;
    std::thread t([&] {
      out = input::ask_page(*app_, v, script, 5s, fw::real_clock());
      done = true;
    });
    EXPECT_TRUE(wait_until([&] { return done.load(); }, 10s));
    t.join();
    return out;
  }

  fw::gtk::test::TestServer other_;
};

TEST_F(PageProbeTest, APageThatReplacesTheBuiltInsIsStillSeenAsItIs) {
  server_.page("/lie", kLyingPage);
  auto v = open(server_.url("/lie"));
  js(*v, "document.getElementById('pw').focus(); true");
  // In its own world the page has its way: the field is everywhere.
  ASSERT_EQ(js(*v, "document.elementFromPoint(10, 10).id"), "name");
  ASSERT_EQ(js(*v, "document.activeElement.id"), "name");

  auto at = ask(v, input::element_at_script(10, 10));
  ASSERT_TRUE(at);
  EXPECT_EQ(at->tag, "button");
  EXPECT_FALSE(input::is_form_field(*at));

  auto focused = ask(v, input::focused_element_script());
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->tag, "input");
  EXPECT_EQ(focused->type, "password");
  EXPECT_EQ(input::typing_refused(*focused).value_or(""), "a password is never typed by machine");
}

TEST_F(PageProbeTest, AFocusInsideAFrameOfAnotherOriginIsAnUnknownField) {
  other_.page("/field", R"(<!doctype html><input id="code" autocomplete="one-time-code">)");
  server_.page("/outer", "<!doctype html><body style=\"margin:0\"><iframe id=\"f\" src=\"" +
                             other_.url("/field") +
                             "\" style=\"border:0;width:400px;height:200px\"></iframe></body>");
  auto v = open(server_.url("/outer"));
  ASSERT_TRUE(wait_true(*v,
                        "(function(){var f=document.getElementById('f');"
                        "f.focus();return document.activeElement===f;})()"));
  auto focused = ask(v, input::focused_element_script());
  ASSERT_TRUE(focused);
  EXPECT_TRUE(focused->unseen);
  EXPECT_EQ(input::typing_refused(*focused).value_or(""),
            "a field in a frame the shell cannot see into is never typed into by machine");
  // A click point over that frame is no field either.
  auto at = ask(v, input::element_at_script(20, 20));
  ASSERT_TRUE(at);
  EXPECT_FALSE(input::is_form_field(*at));
}

TEST_F(PageProbeTest, TheKeyboardFocusIsTheViewThatTookIt) {
  server_.page("/a", "<!doctype html><input>");
  auto portal = open(server_.url("/a"));
  auto cockpit = view(*main_, "cockpit", server_.url("/a"), {0, 0, 100, 100});
  ASSERT_TRUE(wait_loaded(*cockpit));
  ASSERT_TRUE(cockpit->focus());
  pump_for(100ms);
  EXPECT_FALSE(app_->native_input().keyboard_focus_in(*portal));
  EXPECT_TRUE(app_->native_input().keyboard_focus_in(*cockpit));
  ASSERT_TRUE(portal->focus());
  pump_for(100ms);
  EXPECT_TRUE(app_->native_input().keyboard_focus_in(*portal));
  EXPECT_FALSE(app_->native_input().keyboard_focus_in(*cockpit));
}

}  // namespace
}  // namespace input_test
