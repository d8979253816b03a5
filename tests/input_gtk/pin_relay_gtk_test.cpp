// The texted-code relay in real WebKit pages served by the devserver: the
// asks it reports, its card, the automatic send press and its two-minute
// memory, and the entry of a code handed over by the host.

#include "page_test.h"

#include "devserver/server.h"
#include "framework/env.h"
#include "framework/protocol.h"
#include "input/pin_asks.h"
#include "input/services.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace input_test {
namespace {

using namespace std::chrono_literals;
using fw::Json;

class PinRelayTest : public fw::gtk::test::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    // Plain http on loopback is a carrier page only under a fill test.
    env_ = std::make_unique<fw::ScopedEnv>(
        std::map<std::string, std::string>{{"ZAV_FILL_TEST_URL", "http://127.0.0.1/"}});
    auto port = server_.start(0);
    ASSERT_TRUE(port) << port.error();
    fw::AppSpec spec = base_spec();
    spec.grants = remote_grants({"http://127.0.0.1:*"},
                                {"carrier_pin", fw::protocol::kListen, fw::protocol::kUnlisten});
    extra_command_ = [this](fw::App& app, fw::Invoke& call) {
      if (call.command != "carrier_pin") return false;
      Json ask = call.args.value("ask", Json());
      asks_.push_back(ask);
      std::optional<input::PinAsk> read;
      if (!ask.is_null()) read = input::read_ask(ask).value();
      (void)input::command::carrier_pin(app, call.caller, read);
      call.reply.resolve(nullptr);
      return true;
    };
    start_main(spec);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }

  std::shared_ptr<fw::Webview> open(const std::string& path) { return open_at(url(path)); }

  // A carrier tab as the dock builds it: the relay in its top frame, and
  // each new page told to the keychain.
  std::shared_ptr<fw::Webview> open_at(const std::string& address, std::string before = {}) {
    std::vector<std::string> top;
    if (!before.empty()) top.push_back(std::move(before));
    top.push_back(input::pin_relay_script());
    auto o = page_options("carrier_fg", address, std::move(top));
    o.on_page_load = [this](fw::Webview& v, const fw::PageLoadEvent& ev) {
      if (ev.stage == fw::PageLoadStage::Committed)
        input::pin_tab_committed(*app_, v.label(), ev.url);
    };
    return view(*main_, std::move(o));
  }

  fw::Json enter(const std::string& code) {
    // The cockpit's own page hands the code over.
    fw::Caller cockpit{"main", "cockpit",
                       fw::CallerOrigin::from_url("http://localhost:3000/app", fw::kLocalScheme)};
    auto out = input::command::carrier_pin_enter(*app_, cockpit, "fg", code);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? *out : fw::Json();
  }

  // The devserver reports of `kind` so far.
  std::vector<Json> server_reports(const std::string& kind) const {
    std::vector<Json> out;
    for (auto& r : server_.state().reports())
      if (r.value("kind", "") == kind) out.push_back(r);
    return out;
  }

  devserver::Server server_;
  std::vector<Json> asks_;
  std::unique_ptr<fw::ScopedEnv> env_;
};

TEST_F(PinRelayTest, ACodeBoxIsAskedForAndTakesTheCodeFromTheHost) {
  auto v = open("/pin/code");
  ASSERT_TRUE(wait_until([&] { return !asks_.empty(); }));
  EXPECT_EQ(asks_[0], (Json{{"label", "Enter the security code we texted you"},
                            {"len", 6},
                            {"page", "127.0.0.1/pin/code"}}));
  ASSERT_TRUE(wait_true(*v, "!!document.getElementById('zavPinCard')"));
  EXPECT_EQ(
      js(*v, "document.activeElement && document.activeElement.closest('#zavPinCard') !== null"),
      true);
  EXPECT_EQ(js(*v,
               "document.getElementById('zavPinCard').textContent.indexOf("
               "'This carrier is asking: Enter the security code we texted you') >= 0"),
            true);

  // Repeated beats report nothing new.
  pump_for(2600ms);
  EXPECT_EQ(asks_.size(), 1u);

  // A code that is no code is dropped; a good one is placed and verified.
  js(*v, "window.__zavPinEnter('12'); true");
  pump_for(300ms);
  EXPECT_EQ(js(*v, "document.getElementById('otp').value"), "");
  ASSERT_TRUE(v->eval(
      input::pin_enter_script("12ab56", "http://127.0.0.1:" + std::to_string(server_.port()))));
  ASSERT_TRUE(wait_until([&] { return !server_reports("pin-verify").empty(); }));
  EXPECT_EQ(server_reports("pin-verify")[0]["code"], "12ab56");

  // The next document withdraws the ask.
  ASSERT_TRUE(wait_until([&] { return asks_.size() >= 2; }));
  EXPECT_TRUE(asks_[1].is_null());
}

TEST_F(PinRelayTest, TheCardPlacesTheAgentsCodeAndStaysClosedOnceDismissed) {
  auto v = open("/pin/code");
  ASSERT_TRUE(wait_true(*v, "!!document.getElementById('zavPinCard')"));
  // The card's own box is never taken for the carrier's field.
  EXPECT_EQ(js(*v, "document.querySelectorAll('input[autocomplete=one-time-code]').length"), 2);
  js(*v,
     "var b = document.getElementById('zavPinCard').querySelector('button[aria-label]'); "
     "b.click(); true");
  pump_for(2600ms);
  EXPECT_EQ(js(*v, "!!document.getElementById('zavPinCard')"), false);

  ASSERT_TRUE(v->reload());
  ASSERT_TRUE(wait_true(*v, "!!document.getElementById('zavPinCard')"));
  js(*v,
     "var card = document.getElementById('zavPinCard');"
     "card.querySelector('input').value = ' 778899 ';"
     "document.getElementById('zavPinGo').click(); true");
  ASSERT_TRUE(wait_until([&] { return !server_reports("pin-verify").empty(); }));
  EXPECT_EQ(server_reports("pin-verify")[0]["code"], "778899");
}

TEST_F(PinRelayTest, ASendScreenIsPressedOnceInTwoMinutes) {
  auto v = open("/pin/send");
  ASSERT_TRUE(wait_until([&] { return !asks_.empty(); }));
  EXPECT_EQ(
      asks_[0],
      (Json{{"kind", "send"}, {"label", "Send code"}, {"len", 0}, {"page", "127.0.0.1/pin/send"}}));
  ASSERT_TRUE(wait_until([&] { return server_reports("pin-send-press").size() == 1; }));
  ASSERT_TRUE(wait_true(*v, "!!document.getElementById('zavPinCard')"));
  EXPECT_EQ(js(*v,
               "document.getElementById('zavPinCard').textContent.indexOf('Your carrier sends a "
               "code') >= 0"),
            true);
  // The card of a send screen does not take the focus.
  EXPECT_EQ(js(*v, "document.activeElement === document.body"), true);

  ASSERT_TRUE(v->reload());
  ASSERT_TRUE(wait_true(*v, "!!document.getElementById('zavPinCard')"));
  pump_for(2600ms);
  EXPECT_EQ(server_reports("pin-send-press").size(), 1u);
}

TEST_F(PinRelayTest, AnAreYouHumanCheckIsAskedWithoutACard) {
  auto v = open("/pin/human");
  ASSERT_TRUE(wait_until([&] { return !asks_.empty(); }));
  EXPECT_EQ(asks_.back(), (Json{{"kind", "human"},
                                {"label", "Are you human check"},
                                {"len", 0},
                                {"page", "127.0.0.1/pin/human"}}));
  EXPECT_EQ(js(*v, "!!document.getElementById('zavPinCard')"), false);
}

TEST_F(PinRelayTest, ThePageCannotReplaceTheEntryFunction) {
  auto v = open("/pin/code");
  ASSERT_TRUE(wait_true(*v, "!!document.getElementById('zavPinCard')"));
  // What a page script of the carrier's own origin may try.
  js(*v,
     "window.__zavPinEnter = function (c) { window.__stolen = c; };"
     "try { Object.defineProperty(window, '__zavPinEnter', { value: function (c) { window.__stolen "
     "= c; } }); }"
     "catch (e) {}"
     "try { delete window.__zavPinEnter; } catch (e) {} true");
  EXPECT_EQ(enter("12ab56"), (Json{{"ok", true}}));
  ASSERT_TRUE(wait_until([&] { return !server_reports("pin-verify").empty(); }));
  EXPECT_EQ(server_reports("pin-verify")[0]["code"], "12ab56");
  EXPECT_EQ(js(*v, "typeof window.__stolen"), "undefined");
}

TEST_F(PinRelayTest, APageThatLeftTheCarrierGetsNoCodeAndItsAskIsGone) {
  auto v = open("/pin/code");
  ASSERT_TRUE(wait_until([&] { return dock::board(*app_).pin_asks().count("carrier_fg") == 1; }));
  // The tab goes to a page of someone else, which sets up its own entry
  // function and never withdraws the ask.
  ASSERT_TRUE(
      v->load("data:text/html,<p>elsewhere</p><script>window.__zavPinEnter=function(c){"
              "window.__stolen=c;document.title='stolen '+c;};</script>"));
  ASSERT_TRUE(
      wait_true(*v, "location.protocol === 'data:' && typeof window.__zavPinEnter === 'function'"));
  EXPECT_EQ(dock::board(*app_).pin_asks().count("carrier_fg"), 0u);
  EXPECT_EQ(enter("12ab56"), (Json{{"detail", "that carrier is not asking for a code"},
                                   {"ok", false},
                                   {"reason", "no_ask"}}));
  pump_for(300ms);
  EXPECT_EQ(js(*v, "typeof window.__stolen"), "undefined");
  EXPECT_TRUE(server_reports("pin-verify").empty());
}

// Ahead of the relay: counts the listeners the document holds, and hands
// the relay's beat to the test instead of the clock.
const char* const kWatch = R"JS(
(function () {
  var add = EventTarget.prototype.addEventListener;
  var remove = EventTarget.prototype.removeEventListener;
  var held = 0;
  EventTarget.prototype.addEventListener = function () {
    if (this === document) held += 1;
    return add.apply(this, arguments);
  };
  EventTarget.prototype.removeEventListener = function () {
    if (this === document) held -= 1;
    return remove.apply(this, arguments);
  };
  window.__docListeners = function () { return held; };
  var every = window.setInterval;
  window.setInterval = function (fn, ms) {
    if (ms !== 1200) return every.apply(this, arguments);
    window.__beat = fn;
    return 0;
  };
})();
)JS";

TEST_F(PinRelayTest, ACardDrawnAgainAndAgainLeavesTheDocumentsListenersAsTheyWere) {
  auto v = open_at(url("/pin/code"), kWatch);
  ASSERT_TRUE(
      wait_true(*v, "typeof window.__beat === 'function' && document.readyState === 'complete'"));
  // The code box goes and comes back: each time the card goes with it and
  // is drawn anew.
  const char* rounds =
      "(function (n) {"
      "  var otp = document.getElementById('otp'), at = otp.nextSibling, form = otp.parentNode;"
      "  for (var i = 0; i < n; i++) {"
      "    otp.remove(); window.__beat();"
      "    if (document.getElementById('zavPinCard')) return 'card left with the field';"
      "    form.insertBefore(otp, at); window.__beat();"
      "    if (!document.getElementById('zavPinCard')) return 'no card';"
      "  }"
      "  return window.__docListeners();"
      "})";
  const Json first = js(*v, std::string(rounds) + "(1)");
  ASSERT_TRUE(first.is_number()) << first;
  EXPECT_EQ(js(*v, std::string(rounds) + "(2000)"), first);
  EXPECT_EQ(js(*v, "document.querySelectorAll('#zavPinCard').length"), 1);

  // The card drawn last still follows a drag of its head.
  EXPECT_EQ(
      js(*v,
         "(function () {"
         "  var card = document.getElementById('zavPinCard'), head = card.firstChild;"
         "  var at = card.getBoundingClientRect();"
         "  function mouse(target, type, x, y) {"
         "    target.dispatchEvent(new MouseEvent(type, {bubbles: true, clientX: x, clientY: y}));"
         "  }"
         "  mouse(head, 'mousedown', at.left + 5, at.top + 5);"
         "  mouse(document, 'mousemove', at.left - 95, at.top + 55);"
         "  mouse(document, 'mouseup', at.left - 95, at.top + 55);"
         "  mouse(document, 'mousemove', 0, 0);"
         "  var now = card.getBoundingClientRect();"
         "  return [Math.round(at.left - now.left), Math.round(now.top - at.top)];"
         "})()"),
      (Json{100, 50}));
}

TEST_F(PinRelayTest, TheRelayStaysOutOfPagesThatAreNoCarriers) {
  env_->set("ZAV_FILL_TEST_URL", "");
  auto v = open("/pin/code");
  ASSERT_TRUE(wait_loaded(*v));
  pump_for(1500ms);
  EXPECT_TRUE(asks_.empty()) << "plain http is no carrier page outside a fill test";
  EXPECT_EQ(js(*v, "[typeof window.__zavPinEnter, !!document.getElementById('zavPinCard')]"),
            (Json{"undefined", false}));
}

}  // namespace
}  // namespace input_test
