// The extension bridge in real WebKit frames: a cross-origin child frame's
// message goes through the top frame to the host and its answer comes back;
// a broadcast reaches every frame once, two levels deep; a frame of an
// origin off the carrier list (a sandboxed one) gets no relay and can't
// forge one; without the local fill test the loopback frames are foreign; a
// frame the page draws anew again and again leaves the top holding one.

#include "page_test.h"

#include "cockpit_link/services.h"
#include "framework/env.h"
#include "framework/protocol.h"

#include <string>
#include <vector>

namespace cockpit_link {
namespace {

using namespace std::chrono_literals;
using fw::Json;

// Every listening page: the tab script is what these tests are about.
const fw::Audience everyone = [](const fw::EventPage&) { return true; };

// Each frame's stand-in fill script: it says where it is once loaded, with
// the host's answer, and reports every message it hears.
const char* const kFillScript = R"JS(
(function () {
  var where = location.pathname;
  chrome.runtime.onMessage.addListener(function (m, sender) {
    chrome.runtime.sendMessage({type: 'heard', frame: where, got: m, sender: sender.id});
  });
  chrome.runtime.onMessage.addListener(function () { throw new Error('a listener that fails'); });
  chrome.runtime.sendMessage({type: 'hello-from', frame: where}, function (r) {
    chrome.runtime.sendMessage({type: 'answered', frame: where, resp: r === undefined ? null : r,
                                err: chrome.runtime.lastError ? chrome.runtime.lastError.message : null});
  });
})();
)JS";

class BridgeTest : public fw::gtk::test::ServedPageTest {
 protected:
  fw::AppSpec app_for_pages() override {
    fw::AppSpec spec = base_spec();
    spec.grants = remote_grants(
        {"http://127.0.0.1:*"},
        {"bg_message", "fetch_engine", fw::protocol::kListen, fw::protocol::kUnlisten});
    extra_command_ = [this](fw::App&, fw::Invoke& call) {
      if (call.command == "bg_message") {
        Json msg = call.args.value("msg", Json());
        messages_.push_back(msg);
        if (msg.value("type", "") == "unserved")
          call.reply.resolve(nullptr);
        else
          call.reply.resolve(Json{{"ok", true}, {"for", msg.value("type", "")}});
        return true;
      }
      if (call.command == "fetch_engine") {
        call.reply.resolve(
            Json{{"ok", true}, {"files", {{"a.js", "1"}}}, {"cause", nullptr}, {"code", 200}});
        return true;
      }
      return false;
    };
    return spec;
  }
  void SetUp() override {
    ServedPageTest::SetUp();
    if (HasFatalFailure()) return;

    const std::string local = "http://localhost:" + std::to_string(server_.port());
    server_.page("/top", "<!doctype html><title>top</title><iframe id=child src='" + local +
                             "/child'></iframe>"
                             "<iframe id=boxed sandbox='allow-scripts' src='/boxed'></iframe>");
    server_.page("/child", "<!doctype html><p>child</p><iframe id=grand src='" +
                               server_.url("/grand") + "'></iframe>");
    server_.page("/grand", "<!doctype html><p>grand</p>");
    // A frame of an opaque origin: it forges a call, a hello and a broadcast.
    server_.page("/boxed",
                 "<!doctype html><script>"
                 "parent.postMessage({__zavHello:1},'*');"
                 "parent.postMessage({__zavBgCall:{id:'forged',msg:{type:'forged'}}},'*');"
                 "parent.postMessage({__zavEngCall:{id:'eng1'}},'*');"
                 "</script>");
  }

  std::shared_ptr<fw::Webview> open_tab(const std::string& path = "/top",
                                        std::vector<std::string> top = {}) {
    return view(*main_, page_options("carrier_fg", server_.url(path), std::move(top),
                                     {chrome_bridge_script(), kFillScript}));
  }

  std::vector<Json> of_type(const std::string& type, const std::string& frame = "") const {
    std::vector<Json> out;
    for (const auto& m : messages_)
      if (m.value("type", "") == type && (frame.empty() || m.value("frame", "") == frame))
        out.push_back(m);
    return out;
  }

  // Whether every frame has heard a broadcast of `type` last.
  bool heard_last(const std::string& type) const {
    for (const char* frame : {"/top", "/child", "/grand"}) {
      auto heard = of_type("heard", frame);
      if (heard.empty() || heard.back()["got"].value("type", "") != type) return false;
    }
    return true;
  }

  std::vector<Json> messages_;
};

TEST_F(BridgeTest, ChildFramesGoThroughTheTopAndBroadcastsReachEachFrameOnce) {
  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_FILL_TEST_URL", server_.url("/top")}});
  auto tab = open_tab();
  // Every frame's first message was answered where it was sent.
  ASSERT_TRUE(wait_until(
      [&] {
        return of_type("answered", "/top").size() == 1 &&
               of_type("answered", "/child").size() == 1 &&
               of_type("answered", "/grand").size() == 1;
      },
      20s))
      << "messages: " << Json(messages_).dump();
  for (const char* frame : {"/top", "/child", "/grand"}) {
    SCOPED_TRACE(frame);
    Json a = of_type("answered", frame).front();
    EXPECT_EQ(a["resp"], (Json{{"ok", true}, {"for", "hello-from"}}));
    EXPECT_TRUE(a["err"].is_null());
  }
  // The host only ever hears from the top frame, whose origin the grants name.
  for (const auto& c : calls_)
    if (c.command == "bg_message") {
      EXPECT_TRUE(c.caller.origin.url.starts_with(server_.url("/top"))) << c.caller.origin.url;
    }

  app_->emit("zav-tab", Json{{"type", "zav-part2-status"}, {"note", "n<\"/script>"}}, everyone);
  app_->emit("zav-push", Json{{"type", "fields"}, {"data", {{"first", "Ann"}}}, {"at", 0}},
             everyone);
  app_->emit("zav-push", Json{{"type", "fields"}, {"at", 5}}, everyone);  // no data: dropped
  app_->emit("zav-push", Json{{"type", "pin_ceremony"}, {"action", "enter"}}, everyone);  // pin ""
  app_->emit("zav-push", Json{{"type", "other"}, {"data", 1}}, everyone);  // unknown: dropped
  // A last broadcast closes the list: what a frame heard before it is all
  // it heard of the ones above.
  app_->emit("zav-tab", Json{{"type", "zav-closing-mark"}}, everyone);
  ASSERT_TRUE(wait_until([&] { return heard_last("zav-closing-mark"); }, 20s))
      << Json(messages_).dump();
  for (const char* frame : {"/top", "/child", "/grand"}) {
    SCOPED_TRACE(frame);
    auto heard = of_type("heard", frame);
    ASSERT_EQ(heard.size(), 4u) << "each broadcast once per frame: " << Json(heard).dump();
    EXPECT_EQ(heard[3]["got"], (Json{{"type", "zav-closing-mark"}}));
    EXPECT_EQ(heard[0]["got"], (Json{{"type", "zav-part2-status"}, {"note", "n<\"/script>"}}));
    EXPECT_EQ(heard[0]["sender"], "zav-desktop");
    EXPECT_EQ(heard[1]["got"], (Json{{"type", "zav-fields"},
                                     {"payload", {{"fields", {{"first", "Ann"}}}, {"at", 0}}}}));
    EXPECT_EQ(heard[2]["got"],
              (Json{{"type", "zav-pin-ceremony"}, {"action", "enter"}, {"pin", ""}}));
  }
  EXPECT_TRUE(of_type("forged").empty()) << "the sandboxed frame's forged call was not relayed";
  int engine_calls = 0;
  for (const auto& c : calls_) engine_calls += c.command == "fetch_engine";
  EXPECT_EQ(engine_calls, 0) << "nor its engine call";

  // A page that posts a broadcast to its own window, or a child to its
  // parent, is not heard.
  // Each frame hears a broadcast sent after it, and nothing of it before.
  ASSERT_TRUE(eval(*tab, "window.postMessage({__zavTabMsg:{type:'self-made'}}, '*'); true"));
  app_->emit("zav-tab", Json{{"type", "zav-after-self-made"}}, everyone);
  ASSERT_TRUE(wait_until([&] { return heard_last("zav-after-self-made"); }, 20s))
      << Json(messages_).dump();
  for (const auto& m : of_type("heard")) EXPECT_NE(m["got"].value("type", ""), "self-made");
}

TEST_F(BridgeTest, TheTopAnswersWithoutAHandlerAndWithTheEngine) {
  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_FILL_TEST_URL", server_.url("/top")}});
  auto tab = open_tab();
  ASSERT_TRUE(wait_until([&] { return of_type("answered", "/top").size() == 1; }, 20s));
  // An unserved type: no value, and the text names it; no type: "message".
  ASSERT_TRUE(
      eval(*tab,
           "window.__got=[];"
           "chrome.runtime.sendMessage({type:'unserved'}, "
           "function(r){window.__got.push([r===undefined, chrome.runtime.lastError.message]);});"
           "chrome.runtime.sendMessage(null);"
           "true"));
  ASSERT_TRUE(wait_true(*tab, "window.__got.length===1"));
  auto got = eval(
      *tab, "[window.__got[0], chrome.runtime.lastError, typeof window.chrome.runtime.getURL]");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got,
            (Json{Json{true, "ZAV desktop host: no handler for unserved"}, nullptr, "undefined"}));
  // A second injection changes nothing.
  auto again = eval(
      *tab, "var before=chrome.runtime;" + chrome_bridge_script() + ";chrome.runtime===before");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, true);
}

TEST_F(BridgeTest, WithoutTheLocalFillTestLoopbackFramesAreForeign) {
  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_FILL_TEST_URL", " "}});
  // Each frame tells the server it has loaded, past the bridge: its hello
  // was sent before that.
  server_.page("/child",
               "<!doctype html><p>child</p><iframe id=grand src='" + server_.url("/grand") +
                   "'></iframe><script>onload=function(){fetch('/child-loaded')}</script>");
  server_.page(
      "/grand",
      "<!doctype html><p>grand</p><script>onload=function(){fetch('/grand-loaded')}</script>");
  auto tab = open_tab();
  ASSERT_TRUE(wait_until([&] { return of_type("answered", "/top").size() == 1; }, 20s));
  ASSERT_TRUE(wait_until(
      [&] { return server_.hits("/child-loaded") > 0 && server_.hits("/grand-loaded") > 0; }, 20s))
      << "the frames never loaded";
  // A broadcast heard by the top comes after anything the top relayed for
  // the frames before it.
  app_->emit("zav-tab", Json{{"type", "zav-part2-auto-start"}}, everyone);
  ASSERT_TRUE(wait_until([&] { return of_type("heard", "/top").size() == 1; }, 10s));
  EXPECT_TRUE(of_type("hello-from", "/child").empty()) << Json(messages_).dump();
  EXPECT_TRUE(of_type("hello-from", "/grand").empty());
  app_->emit("zav-tab", Json{{"type", "zav-part2-auto-stop"}}, everyone);
  ASSERT_TRUE(wait_until([&] { return of_type("heard", "/top").size() == 2; }, 10s));
  EXPECT_TRUE(of_type("heard", "/child").empty()) << "no broadcast leaves for a foreign frame";
}

// Ahead of the bridge in the top frame: counts the entries of the arrays
// the bridge keeps its child windows in, each entry a {w, origin}.
const char* const kChildCount = R"JS(
(function () {
  var push = Array.prototype.push;
  var lists = [];
  Array.prototype.push = function (entry) {
    try {
      if (entry && typeof entry === 'object' && 'w' in entry && 'origin' in entry &&
          lists.indexOf(this) < 0)
        push.call(lists, this);
    } catch (e) {}
    return push.apply(this, arguments);
  };
  window.__childEntries = function () {
    var n = 0;
    for (var i = 0; i < lists.length; i++) n += lists[i].length;
    return n;
  };
})();
)JS";

TEST_F(BridgeTest, AFrameDrawnAgainAndAgainLeavesTheTopsChildWindowsAsTheyWere) {
  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_FILL_TEST_URL", server_.url("/top")}});
  const std::string leaf = "http://localhost:" + std::to_string(server_.port()) + "/leaf";
  server_.page("/redraw",
               "<!doctype html><title>redraw</title><iframe id=child src='" + leaf + "'></iframe>");
  server_.page("/leaf", "<!doctype html><p>leaf</p>");
  auto tab = open_tab("/redraw", {kChildCount});
  // A frame's hello reached the top once its first message is through.
  auto hellos = [&](size_t n) {
    return wait_until([&] { return of_type("hello-from", "/leaf").size() == n; }, 20s);
  };
  ASSERT_TRUE(hellos(1)) << Json(messages_).dump();
  // The page takes its frame away and draws a new one in its place.
  const std::string redraw =
      "(function () {"
      "  document.getElementById('child').remove();"
      "  var f = document.createElement('iframe');"
      "  f.id = 'child'; f.src = '" +
      leaf +
      "';"
      "  document.body.appendChild(f);"
      "  return true;"
      "})()";
  ASSERT_EQ(js(*tab, redraw), true);
  ASSERT_TRUE(hellos(2)) << Json(messages_).dump();
  const Json first = js(*tab, "window.__childEntries()");
  ASSERT_TRUE(first.is_number()) << first;
  EXPECT_EQ(first, 1);
  constexpr size_t kRounds = 100;
  for (size_t i = 0; i < kRounds; ++i) {
    ASSERT_EQ(js(*tab, redraw), true);
    ASSERT_TRUE(hellos(i + 3)) << "round " << i;
  }
  EXPECT_EQ(js(*tab, "window.__childEntries()"), first);

  // The frame drawn last still hears a broadcast, once.
  app_->emit("zav-tab", Json{{"type", "zav-after-redraws"}}, everyone);
  ASSERT_TRUE(wait_until([&] { return !of_type("heard", "/leaf").empty(); }, 20s))
      << Json(messages_).dump();
  pump_for(300ms);
  EXPECT_EQ(of_type("heard", "/leaf").size(), 1u) << Json(of_type("heard", "/leaf")).dump();
}

}  // namespace
}  // namespace cockpit_link
