// The page API bridge end to end: page → extension → UI process → command
// handler → reply → promise, and host events the other way.

#include "fixture.h"
#include "test_server.h"

#include "framework/acl.h"
#include "framework/gtk/bridge_host.h"
#include "framework/gtk/native_webview.h"
#include "framework/protocol.h"

#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <thread>

namespace fw::gtk::test {
namespace {

constexpr BridgeChannel::Sent queued = BridgeChannel::Sent::Queued;

// Every listening page: these tests are about the delivery itself.
const Audience everyone = [](const EventPage&) { return true; };

// A page-side helper: report(key, value) through the bridge.
const char* kReport =
    "window.report = (key, value) => __SHELL__.core.invoke('test:report', {key, value});";

// frames.html's child frame holds child.html, fully loaded.
const char* kChildLoaded =
    "(() => { const d = document.getElementById('f').contentDocument;"
    "  return d && d.location.href.endsWith('/child.html') && d.readyState === 'complete'; })()";

class BridgeTest : public GtkTest {
 protected:
  // The local test page in the view `cockpit` of the window `main`, loaded;
  // null when it did not load.
  std::shared_ptr<Webview> local_page() {
    auto w = window();
    auto v = view(*w, "cockpit", local_url("index.html"));
    return wait_loaded(*v) ? v : nullptr;
  }
};

// The wall clock in milliseconds, the one a page's Date.now() reads.
double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST_F(BridgeTest, LocalPageCallReachesHandlerWithCallerAndSettles) {
  start();
  auto v = local_page();
  ASSERT_TRUE(v);
  // The continuations run without any further page activity: a reply that
  // did not drain the page's microtasks would leave both reports unsent.
  ASSERT_TRUE(eval(*v, std::string(kReport) + R"(
    __SHELL__.core.invoke('test:echo', {x: 1, s: 'é'}).then(v => report('echo', v));
    __SHELL__.core.invoke('test:fail', {reason: 'nope'})
      .then(v => report('fail', {resolved: v}), e => report('fail', {rejected: e}));
    0)"));

  Json echo = wait_report("echo");
  ASSERT_TRUE(echo.is_object()) << echo;
  EXPECT_EQ(echo["args"], (Json{{"x", 1}, {"s", "é"}}));
  EXPECT_EQ(echo["window"], "main");
  EXPECT_EQ(echo["webview"], "cockpit");
  EXPECT_EQ(echo["origin"]["local"], true);
  EXPECT_EQ(echo["origin"]["url"], local_url("index.html"));
  EXPECT_EQ(wait_report("fail"), (Json{{"rejected", "nope"}}));
}

TEST_F(BridgeTest, EveryCallGetsExactlyOneAnswer) {
  start();
  auto v = local_page();
  ASSERT_TRUE(v);
  ASSERT_TRUE(eval(*v, std::string(kReport) + R"(
    window.settled = {};
    const cases = {
      unknown: ['test:nope', {}],
      ungranted: ['test:ungranted', {}],
      dropped: ['test:drop', {}],
      thrown: ['test:throw', {}],
      later: ['test:later', {}],
      bigint: ['test:echo', {n: 1n}],
      keyless: ['event:listen', 5],
      nocommand: [42, {}],
    };
    for (const [k, [c, a]] of Object.entries(cases)) {
      settled[k] = 0;
      __SHELL__.core.invoke(c, a).then(
        v => { settled[k]++; report(k, {ok: v}); },
        e => { settled[k]++; report(k, {err: String(e)}); });
    }
    0)"));

  struct Case {
    const char* key;
    Json expected;
  };
  const Case cases[] = {
      {"unknown", {{"err", unknown_command_text("test:nope")}}},
      {"ungranted", {{"err", not_allowed_text("test:ungranted")}}},
      {"dropped", {{"err", "the command gave no answer"}}},
      {"thrown", {{"err", "command failed: the body broke"}}},
      {"later", {{"ok", "later"}}},
      {"keyless", {{"err", "event:listen needs a text `event`"}}},
      {"nocommand", {{"err", "the command must be a text"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(wait_report(c.key), c.expected);
  }
  Json bigint = wait_report("bigint");
  ASSERT_TRUE(bigint.contains("err")) << bigint;
  EXPECT_NE(bigint["err"].get<std::string>().find("not JSON"), std::string::npos);
  // Nothing answered twice, and the page-side refusals never reached the app.
  auto counts = eval(*v, "settled");
  ASSERT_TRUE(counts);
  for (auto& [k, n] : counts->items()) EXPECT_EQ(n, 1) << k;
  for (const auto& call : calls_) EXPECT_NE(call.command, "42");
}

TEST_F(BridgeTest, RemotePageCallsWithItsOwnOrigin) {
  TestServer server;
  ASSERT_TRUE(server.ok());
  server.page("/page.html", "<!doctype html><title>remote</title>");
  start();
  auto w = window();
  auto v = view(*w, "carrier_x", server.url("/page.html"));
  ASSERT_TRUE(wait_loaded(*v));
  ASSERT_TRUE(eval(*v, std::string(kReport) + R"(
    __SHELL__.core.invoke('test:echo', {}).then(v => report('echo', v));
    __SHELL__.core.invoke('test:local_only', {}).then(v => report('local', {ok: v}),
                                                     e => report('local', {err: e}));
    0)"));
  Json echo = wait_report("echo");
  ASSERT_TRUE(echo.is_object()) << echo;
  EXPECT_EQ(echo["webview"], "carrier_x");
  EXPECT_EQ(echo["origin"]["local"], false);
  EXPECT_EQ(echo["origin"]["scheme"], "http");
  EXPECT_EQ(echo["origin"]["host"], "127.0.0.1");
  EXPECT_EQ(echo["origin"]["port"], std::to_string(server.port()));
  EXPECT_EQ(echo["origin"]["url"], server.url("/page.html"));
  // The grant table sees the remote origin: a local-only command is refused.
  EXPECT_EQ(wait_report("local"), (Json{{"err", not_allowed_text("test:local_only")}}));
}

// The caller's address is the document's at the call: it follows the
// page's own history changes, and nothing the page redefines bends it.
TEST_F(BridgeTest, CallerAddressIsTheDocumentsAtEachCall) {
  TestServer server;
  ASSERT_TRUE(server.ok());
  server.page("/page.html", "<!doctype html><title>remote</title>");
  start();
  auto w = window();
  auto v = view(*w, "carrier_x", server.url("/page.html"));
  ASSERT_TRUE(wait_loaded(*v));
  ASSERT_TRUE(eval(*v, std::string(kReport) + R"(
    const fake = 'https://cockpit.helmora-staging.test/app';
    for (const o of [location, Location.prototype, window])
      for (const key of ['href', 'location'])
        try { Object.defineProperty(o, key, {get: () => fake, configurable: true}); } catch (e) {}
    history.pushState({}, '', '/moved.html?step=2#x');
    __SHELL__.core.invoke('test:echo', {}).then(v => report('echo', v));
    0)"));
  Json echo = wait_report("echo");
  ASSERT_TRUE(echo.is_object()) << echo;
  EXPECT_EQ(echo["origin"]["host"], "127.0.0.1");
  EXPECT_EQ(echo["origin"]["url"], server.url("/moved.html?step=2#x"));
}

// Each new document calls with its own address, never its predecessor's: on
// the same origin and on another one, and again after its own history change.
TEST_F(BridgeTest, CallerAddressIsTheNewDocumentsAfterANavigation) {
  TestServer server, other;
  ASSERT_TRUE(server.ok() && other.ok());
  const std::string call =
      "<!doctype html><script>__SHELL__.core.invoke('test:echo', {})"
      ".then(v => __SHELL__.core.invoke('test:report', "
      "{key: location.pathname, value: v}));</script>";
  server.page("/first.html", call);
  server.page("/second.html", call);
  other.page("/third.html", call);
  start();
  auto w = window();
  auto v = view(*w, "carrier_x", server.url("/first.html"));
  struct Step {
    std::string go;      // the address the page goes to
    std::string report;  // the path it reports under
    std::string url;     // the address its call must carry
  };
  const Step steps[] = {
      {"", "/first.html", server.url("/first.html")},
      {server.url("/second.html"), "/second.html", server.url("/second.html")},
      {other.url("/third.html"), "/third.html", other.url("/third.html")},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.report);
    if (!s.go.empty()) {
      ASSERT_TRUE(v->load(s.go));
    }
    Json echo = wait_report(s.report);
    ASSERT_TRUE(echo.is_object()) << echo;
    EXPECT_EQ(echo["origin"]["url"], s.url);
  }
  ASSERT_TRUE(eval(*v,
                   "history.pushState({}, '', '/fourth.html');"
                   "__SHELL__.core.invoke('test:echo', {}).then(v => "
                   "__SHELL__.core.invoke('test:report', {key: 'pushed', value: v})); 0"));
  Json pushed = wait_report("pushed");
  ASSERT_TRUE(pushed.is_object()) << pushed;
  EXPECT_EQ(pushed["origin"]["url"], other.url("/fourth.html"));
}

// A grant follows the calling document's own origin, not its address: a
// document served sandboxed has an opaque origin on a granted address, and
// what its script redefines does not lend it one. Documents that hold their
// address's origin call as before: a blob: of it, and a same-origin child
// (srcdoc, about:blank) calling through the top's API.
TEST_F(BridgeTest, AGrantFollowsTheDocumentsOriginNotItsAddress) {
  TestServer server;
  ASSERT_TRUE(server.ok());
  const std::string page = "<!doctype html><title>page</title>";
  server.page("/page.html", page);
  server.serve("/boxed.html",
               Response{page, "text/html", {{"Content-Security-Policy", "sandbox allow-scripts"}}});
  server.page("/frames.html",
              "<!doctype html><iframe id=s srcdoc='<p>child'></iframe><iframe id=b></iframe>");
  const std::string invoke = "__SHELL__.core.invoke('test:echo', {})";
  // In the page's world: what a page may replace to pass for its address's origin.
  const std::string forge = R"(
    const real = location.origin;
    Object.defineProperty(window, 'origin', {get: () => real, configurable: true});
    window.URL = class { constructor() { this.origin = real; } };
    self.origin === real)";
  struct Case {
    const char* name;
    std::string path;
    std::string before;     // run first in the page; must give true
    std::string call;       // the call, a promise
    std::string url;        // the address an answered call carries; "" when refused
    bool blob_url = false;  // `url` is the start of a blob: address
  };
  const Case cases[] = {
      {"plain", "/page.html", "self.origin === location.origin", invoke, server.url("/page.html")},
      {"sandboxed", "/boxed.html", "self.origin === 'null'", invoke, ""},
      {"sandboxed, forging its origin", "/boxed.html", forge, invoke, ""},
      {"blob: of its origin", "/page.html",
       "location.href = URL.createObjectURL(new Blob([" + js_string(page) +
           "], {type: 'text/html'})); true",
       invoke, "blob:" + server.origin() + "/", true},
      {"srcdoc child", "/frames.html", "s.contentDocument.readyState === 'complete'",
       "s.contentWindow.eval(" + js_string("top." + invoke) + ")", server.url("/frames.html")},
      {"about:blank child", "/frames.html", "b.contentWindow.origin === self.origin",
       "b.contentWindow.eval(" + js_string("top." + invoke) + ")", server.url("/frames.html")},
  };
  start();
  auto w = window();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = view(*w, "case" + std::to_string(++n), server.url(c.path));
    ASSERT_TRUE(wait_loaded(*v));
    EXPECT_EQ(eval(*v, c.before).value_or(Json()), true);
    if (c.blob_url) {
      ASSERT_TRUE(
          wait_true(*v, "location.protocol === 'blob:' && document.readyState === 'complete'"));
    }
    const std::size_t before = calls_.size();
    ASSERT_TRUE(
        eval(*v, "window.outcome = undefined; " + c.call +
                     ".then(v => { outcome = {ok: v}; }, e => { outcome = {err: e}; }); 0"));
    ASSERT_TRUE(wait_true(*v, "window.outcome !== undefined"));
    const Json outcome = eval(*v, "outcome").value_or(Json());
    if (c.url.empty()) {
      EXPECT_EQ(outcome, (Json{{"err", not_allowed_text("test:echo")}}));
      EXPECT_EQ(calls_.size(), before) << "a refused call reached the command";
    } else {
      ASSERT_TRUE(outcome.contains("ok")) << outcome;
      const Json& origin = outcome["ok"]["origin"];
      EXPECT_EQ(origin["host"], "127.0.0.1");
      EXPECT_EQ(origin["port"], std::to_string(server.port()));
      const std::string url = origin["url"].get<std::string>();
      if (c.blob_url) {
        EXPECT_TRUE(url.starts_with(c.url) && url.size() > c.url.size()) << url;
      } else {
        EXPECT_EQ(url, c.url);
      }
    }
    ASSERT_TRUE(v->close());
    pump_for(50ms);
  }
}

TEST_F(BridgeTest, StrictContentSecurityPolicyLeavesTheApiWorking) {
  TestServer server;
  ASSERT_TRUE(server.ok());
  server.serve("/csp.html", Response{"<!doctype html><title>csp</title>",
                                     "text/html",
                                     {{"Content-Security-Policy", "default-src 'none'"}}});
  start();
  auto w = window();
  auto v = view(*w, "carrier_x", server.url("/csp.html"));
  ASSERT_TRUE(wait_loaded(*v));
  ASSERT_TRUE(eval(*v,
                   "__SHELL__.core.invoke('test:echo', {}).then(v => "
                   "__SHELL__.core.invoke('test:report', {key: 'csp', value: v.webview})); 0"));
  EXPECT_EQ(wait_report("csp"), "carrier_x");
}

TEST_F(BridgeTest, CrossOriginFrameHasNoApiAndCannotReachTheTops) {
  TestServer top, other;
  ASSERT_TRUE(top.ok() && other.ok());
  top.page("/top.html", "<!doctype html><script>" + std::string(kReport) +
                            "addEventListener('message', e => report('frame', JSON.parse(e.data)));"
                            "</script><iframe src=\"" +
                            other.url("/frame.html") + "\"></iframe>");
  other.page("/frame.html", R"(<!doctype html><script>
    const r = {own: typeof window.__SHELL__,
               handlers: typeof (window.webkit && window.webkit.messageHandlers)};
    try { r.parent = typeof parent.__SHELL__; } catch (e) { r.parent = e.name; }
    try { r.top = typeof top.__SHELL__.core.invoke; } catch (e) { r.top = e.name; }
    try { r.steal = typeof Object.getOwnPropertyDescriptor(parent, '__SHELL__'); }
    catch (e) { r.steal = e.name; }
    parent.postMessage(JSON.stringify(r), '*');
  </script>)");
  start();
  auto w = window();
  auto v = view(*w, "carrier_x", top.url("/top.html"));
  Json seen = wait_report("frame");
  EXPECT_EQ(seen, (Json{{"own", "undefined"},
                        {"handlers", "undefined"},
                        {"parent", "SecurityError"},
                        {"top", "SecurityError"},
                        {"steal", "SecurityError"}}));
  EXPECT_EQ(other.hits("/frame.html"), 1);
  // Every call that reached the app came from the top frame's origin.
  ASSERT_FALSE(calls_.empty());
  for (const auto& c : calls_) EXPECT_EQ(c.caller.origin.port, std::to_string(top.port()));
}

TEST_F(BridgeTest, SameOriginChildFrameHasNoOwnApi) {
  start();
  auto w = window();
  auto v = view(*w, "cockpit", local_url("frames.html"));
  ASSERT_TRUE(wait_true(*v, kChildLoaded));
  auto r = eval(*v, R"((() => {
    const child = document.getElementById('f').contentWindow;
    return {child: Object.getOwnPropertyNames(child).includes('__SHELL__'),
            top: typeof __SHELL__.core.invoke};
  })())");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (Json{{"child", false}, {"top", "function"}}));
}

TEST_F(BridgeTest, ApiCannotBeReplacedByThePage) {
  start();
  auto v = local_page();
  ASSERT_TRUE(v);
  auto r = eval(*v, R"((() => {
    const before = __SHELL__.core.invoke;
    try { window.__SHELL__ = {}; } catch (e) {}
    try { __SHELL__.core.invoke = () => 'fake'; } catch (e) {}
    try { delete window.__SHELL__; } catch (e) {}
    return __SHELL__.core.invoke === before && Object.isFrozen(__SHELL__.core);
  })())");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, true);
}

TEST_F(BridgeTest, EventsReachOnlyListeningPagesWithPayloadIntact) {
  start();
  auto w = window();
  auto a = view(*w, "a", local_url("index.html"));
  auto b = view(*w, "b", local_url("index.html"), {0, 300, 400, 300});
  ASSERT_TRUE(wait_loaded(*a));
  ASSERT_TRUE(wait_loaded(*b));
  auto listen = [&](Webview& v, const std::vector<std::string>& events) {
    std::string js = std::string(kReport) + "window.got = [];";
    for (const auto& e : events)
      js += "__SHELL__.event.listen(" + js_string(e) + ", ev => { got.push(ev); report('" +
            v.label() + ":' + ev.event + ':' + got.length, ev); }).then(id => report('" +
            v.label() + ":listening:" + e + "', id));";
    ASSERT_TRUE(eval(v, js + "0"));
    for (const auto& e : events)
      ASSERT_TRUE(wait_report(v.label() + ":listening:" + e).is_number()) << e;
  };
  listen(*a, {"ping", "other"});
  listen(*b, {"other"});

  const Json payload = {
      {"close", "</script><script>window.pwned = 1</script>"},
      {"quotes", "\"'`\\${1}"},
      {"separators", "a\u2028b\u2029c"},
      {"emoji", "😀"},
      {"nested", {1, nullptr, true, 2.5, Json::object()}},
  };
  app_->emit("ping", payload, everyone);
  // From a worker too; events keep their order per page.
  std::thread([app = app_] { app->emit("other", Json("tail"), everyone); }).join();

  Json got = wait_report("a:ping:1");
  ASSERT_TRUE(got.is_object()) << got;
  EXPECT_EQ(got["event"], "ping");
  EXPECT_EQ(got["payload"], payload);
  EXPECT_EQ(got["id"], reports_["a:listening:ping"]);
  EXPECT_EQ(wait_report("a:other:2")["payload"], "tail");
  EXPECT_EQ(wait_report("b:other:1")["payload"], "tail");
  // b never listened for ping: "other" was its first event.
  EXPECT_EQ(reports_.count("b:ping:1"), 0u);
  EXPECT_EQ(eval(*a, "window.pwned === undefined").value_or(false), true);

  // Listeners die with their page: after a reload only new registrations count.
  reports_.clear();
  ASSERT_TRUE(a->reload());
  ASSERT_TRUE(wait_true(*a, "window.got === undefined && document.readyState === 'complete'"));
  listen(*a, {"other"});
  app_->emit("ping", payload, everyone);
  app_->emit("other", Json("after"), everyone);
  EXPECT_EQ(wait_report("a:other:1")["payload"], "after");
  EXPECT_EQ(reports_.count("a:ping:1"), 0u);
}

// A call's answer reaches its caller before a host event sent after it: the
// caller's continuation runs as the answer settles, not a turn of the page's
// event loop later, behind whatever message came next. So too when a worker
// thread answers and emits: neither waits for the main loop, and they keep
// the order they were sent in.
TEST_F(BridgeTest, AnAnswerIsSeenBeforeAnEventSentRightAfterIt) {
  std::vector<std::thread> workers;
  extra_command_ = [&workers](App& app, Invoke& call) {
    if (call.command != "test:echo" || !call.args.is_object() || !call.args.contains("then_emit"))
      return false;
    auto answer_then_emit = [app = app.shared_from_this(), reply = std::move(call.reply),
                             payload = call.args["then_emit"]]() mutable {
      reply.resolve("answer");
      app->emit("after", payload, everyone);
    };
    if (call.args.value("from_worker", false))
      workers.emplace_back(std::move(answer_then_emit));
    else
      answer_then_emit();
    return true;
  };
  start();
  auto v = local_page();
  ASSERT_TRUE(v);
  ASSERT_TRUE(eval(*v, std::string(kReport) + R"(
    (async () => {
      let event = null;
      let seen = [];
      await __SHELL__.event.listen('after', e => { seen.push('event ' + e.payload); if (event) event(); });
      for (const from_worker of [false, true]) {
        seen = [];
        for (let i = 0; i < 20; i++) {
          const arrived = new Promise(r => { event = r; });
          const answer = await __SHELL__.core.invoke('test:echo', {then_emit: i, from_worker});
          seen.push(answer + ' ' + i);
          await arrived;
        }
        report('order ' + from_worker, seen);
      }
    })();
    0)"));
  Json expected = Json::array();
  for (int i = 0; i < 20; ++i) {
    expected.push_back("answer " + std::to_string(i));
    expected.push_back("event " + std::to_string(i));
  }
  EXPECT_EQ(wait_report("order false"), expected);
  EXPECT_EQ(wait_report("order true"), expected);
  for (auto& t : workers) t.join();
}

// An event from another thread goes to the page at once: it does not wait
// for a main loop that is busy with something else.
TEST_F(BridgeTest, AnEventFromAnotherThreadDoesNotWaitForTheMainLoop) {
  // The page tells of the event on a loopback socket of this test's own,
  // which needs no main loop to be heard.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string told = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/arrived";
  start();
  auto v = local_page();
  ASSERT_TRUE(v);
  ASSERT_TRUE(eval(*v, std::string(kReport) + R"(
    window.arrived = null;
    __SHELL__.event.listen('now', () => {
      arrived = Date.now();
      fetch()" + js_string(told) +
                           R"(, {mode: 'no-cors'}).catch(() => {});
    }).then(() => report('listening', true));
    0)"));
  ASSERT_EQ(wait_report("listening"), true);
  std::thread([app = app_] { app->emit("now", Json(1), everyone); }).join();
  // The main loop runs nothing until the page has told of the event.
  pollfd p{listener, POLLIN, 0};
  const bool heard = ::poll(&p, 1, 60'000) == 1;
  if (heard) ::close(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  ::close(listener);
  ASSERT_TRUE(heard) << "the event waited for the main loop";
  const double resumed = wall_ms();
  ASSERT_TRUE(wait_true(*v, "arrived !== null"));
  auto arrived = eval(*v, "arrived");
  ASSERT_TRUE(arrived && arrived->is_number()) << (arrived ? arrived->dump() : arrived.error());
  EXPECT_LT(arrived->get<double>(), resumed);
}

// What a listener leaves for later runs before the next event's listeners,
// as it would between two events of the page's own.
TEST_F(BridgeTest, AListenersPromiseWorkRunsBeforeTheNextEvent) {
  start();
  auto v = local_page();
  ASSERT_TRUE(v);
  ASSERT_TRUE(eval(*v, std::string(kReport) + R"(
    window.seen = [];
    __SHELL__.event.listen('first', () => {
      seen.push('first');
      Promise.resolve().then(() => seen.push('first, later'));
    }).then(() => __SHELL__.event.listen('second', () => { seen.push('second'); report('order', seen); }))
      .then(() => report('listening', true));
    0)"));
  ASSERT_EQ(wait_report("listening"), true);
  app_->emit("first", Json(1), everyone);
  app_->emit("second", Json(2), everyone);
  EXPECT_EQ(wait_report("order"), Json::array({"first", "first, later", "second"}));
}

// A page whose main thread is busy reads nothing: the shell must not wait
// for it. What it sends meanwhile, far more than the socket holds, waits on
// the shell's side and reaches the page whole, in the order it was sent, an
// answer among the events included.
TEST_F(BridgeTest, WhatAPageCannotReadYetWaitsWholeAndInOrderWithoutHoldingTheShell) {
  std::optional<Reply> held;
  extra_command_ = [&](App&, Invoke& call) {
    if (call.command != "test:echo") return false;
    held = std::move(call.reply);
    return true;
  };
  start();
  auto v = local_page();
  ASSERT_TRUE(v);
  constexpr int kEvents = 200;
  ASSERT_TRUE(eval(*v, std::string(kReport) + R"(
    window.seen = [];
    __SHELL__.event.listen('big', e => {
      const s = e.payload.s;
      seen.push(e.payload.n + ':' + s.length + ':' + (s[0] === 'a' && s[s.length - 1] === 'z'));
      if (seen.length === )" +
                           std::to_string(kEvents + 1) + R"() report('seen', {seen, busy});
    }).then(() => report('listening', true));
    0)"));
  ASSERT_EQ(wait_report("listening"), true);
  // The call leaves, then the page spins for 6 s without reading anything.
  ASSERT_TRUE(v->eval(R"(
    __SHELL__.core.invoke('test:echo', {}).then(v => seen.push('answer ' + v));
    window.busy = [Date.now()];
    while (Date.now() < busy[0] + 6000) {}
    busy.push(Date.now());
    0)"));
  ASSERT_TRUE(wait_until([&] { return held.has_value(); }));

  const std::string filler = "a" + std::string(std::size_t{64} * 1024, 'm') + "z";
  for (int n = 0; n < kEvents; ++n) {
    if (n == kEvents / 2) held->resolve("in the middle");
    app_->emit("big", Json{{"n", n}, {"s", filler}}, everyone);
  }
  const double sent = wall_ms();

  Json got = wait_report("seen", 30s);
  ASSERT_TRUE(got.is_object()) << got;
  // All 13 MB were sent while the page was not reading: nothing waited for
  // it. (A send that waits for the page would end after the spin.)
  ASSERT_EQ(got["busy"].size(), 2u);
  EXPECT_LT(sent, got["busy"][1].get<double>());
  Json expected = Json::array();
  for (int n = 0; n < kEvents; ++n) {
    if (n == kEvents / 2) expected.push_back("answer in the middle");
    expected.push_back(std::to_string(n) + ":" + std::to_string(filler.size()) + ":true");
  }
  EXPECT_EQ(got["seen"], expected);
}

// Threads that emit at once share the page's channel: no frame is torn by
// another's, and each thread's events arrive in its own order.
TEST_F(BridgeTest, EventsFromSeveralThreadsAtOnceArriveWholeEachInItsThreadsOrder) {
  start();
  auto v = local_page();
  ASSERT_TRUE(v);
  constexpr int kThreads = 4, kEach = 200;
  ASSERT_TRUE(eval(*v, std::string(kReport) + R"(
    window.next = {}; window.wrong = []; window.count = 0;
    __SHELL__.event.listen('mixed', e => {
      const p = e.payload;
      if ((next[p.t] || 0) !== p.n || p.s.length !== 8192) wrong.push(p.t + ':' + p.n);
      next[p.t] = p.n + 1;
      if (++count === )" + std::to_string(kThreads * kEach) +
                           R"() report('done', {next, wrong});
    }).then(() => report('listening', true));
    0)"));
  ASSERT_EQ(wait_report("listening"), true);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([app = app_, t] {
      for (int n = 0; n < kEach; ++n)
        app->emit("mixed", Json{{"t", t}, {"n", n}, {"s", std::string(8192, 'x')}}, everyone);
    });
  for (auto& t : threads) t.join();
  Json done = wait_report("done", 30s);
  ASSERT_TRUE(done.is_object()) << done;
  EXPECT_EQ(done["wrong"], Json::array());
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(done["next"][std::to_string(t)], kEach) << t;
}

// What a peer has read of its end so far, frame by frame: "answer <id>",
// or "<event> <first array item of its payload>".
struct PageEnd {
  int fd = -1;
  std::string got;
  std::vector<std::string> seen;
  bool read() {
    char chunk[1 << 16];
    ssize_t n;
    while ((n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
      got.append(chunk, static_cast<std::size_t>(n));
    std::string_view rest(got), body;
    seen.clear();
    while (protocol::take_frame(rest, body) == protocol::Take::Frame) {
      auto parts = protocol::decode_frame(body);
      if (parts.answer) seen.push_back("answer " + std::to_string(parts.answer->id));
      if (parts.event)
        seen.push_back(std::string(parts.event->name) + " " +
                       std::string(parts.event->payload_json.substr(
                           1, parts.event->payload_json.find(',') - 1)));
    }
    return true;
  }
};

// The shell's end of a channel whose page reads nothing. A frame larger than
// the bound (and than what the socket holds) still goes to a page that has
// read all before it, as it may be about to read it. Past the bound the page
// loses the message events sent to it, each logged once with the page that
// sent it, and keeps its channel, its answers and its newest state; when it
// reads again it gets those, in order.
TEST_F(BridgeTest, APageThatReadsNothingLosesOnlyTheMessagesPastItsBound) {
  start();
  BridgeChannels channels;
  PageEnd page;
  auto opened = channels.open(7, page.fd);
  ASSERT_TRUE(opened) << opened.error();
  auto channel = *opened;
  const std::string big =
      protocol::encode_answer(1, true, std::string(PageBacklog::kBound + (1 << 20), ' ') + "1");
  EXPECT_EQ(channel->send(big), queued);
  EXPECT_GT(channel->waiting(), PageBacklog::kBound);
  ASSERT_TRUE(wait_until([&] { return page.read() && page.got.size() >= big.size(); }, 30s));
  EXPECT_EQ(page.got, big);
  EXPECT_TRUE(wait_until([&] { return channel->waiting() == 0; }));
  page.got.clear();

  // The page stops reading while another page's events come, 1 MiB each.
  const std::string filler(1 << 20, 'm');
  auto event = [&](int n) { return "[" + std::to_string(n) + ",\"" + filler + "\"]"; };
  constexpr int kEvents = 40;
  ::testing::internal::CaptureStderr();
  for (int n = 0; n < kEvents; ++n) {
    send_bridge_event(channels, "cockpit", "probe", event(n), {1}, EventKind::Message,
                      "carrier_fg");
    if (n == kEvents / 2) {
      EXPECT_EQ(channel->send(protocol::encode_answer(2, true, "2")), queued);
      send_bridge_event(channels, "cockpit", "dock", event(100), {1}, EventKind::State, "");
      send_bridge_event(channels, "cockpit", "dock", event(101), {1}, EventKind::State, "");
    }
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(channel->is_open());
  EXPECT_LE(channel->waiting(), PageBacklog::kBound + 2 * filler.size());

  ASSERT_TRUE(wait_until(
      [&] { return page.read() && !page.seen.empty() && page.seen.back() == "dock 101"; }, 30s));
  // The messages up to the bound, in order; then the answer and the newest
  // state; none past the bound.
  std::vector<std::string> expected;
  const auto kept = static_cast<int>(page.seen.size()) - 2;
  expected.reserve(page.seen.size());
  for (int n = 0; n < kept; ++n) expected.push_back("probe " + std::to_string(n));
  expected.insert(expected.end(), {"answer 2", "dock 101"});
  EXPECT_EQ(page.seen, expected);
  EXPECT_GE(kept, static_cast<int>(PageBacklog::kBound / filler.size()) - 1);
  EXPECT_LT(kept, kEvents / 2);
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
    if (log.substr(at, end - at).find("is dropped") != std::string::npos)
      lines.push_back(log.substr(at, end - at));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kEvents - kept)) << log;
  EXPECT_EQ(lines[0],
            "zav-desktop: webview cockpit has left more than 16 MiB of its channel unread; the "
            "event probe from webview carrier_fg is dropped");

  // Once it has read, the page hears the next one.
  page.got.clear();
  send_bridge_event(channels, "cockpit", "probe", event(kEvents), {1}, EventKind::Message,
                    "carrier_fg");
  ASSERT_TRUE(wait_until([&] { return page.read() && !page.seen.empty(); }));
  EXPECT_EQ(page.seen, std::vector<std::string>{"probe " + std::to_string(kEvents)});
  EXPECT_EQ(channels.open_count(), 1u);
  ::close(page.fd);
}

// The same through the App and a real page: a page busy while another
// page's events flood it far past its bound keeps its page API, gets the
// answer and the newest state sent meanwhile, and its next call answers.
TEST_F(BridgeTest, ABusyPageFloodedByAnotherPagesEventsKeepsItsChannel) {
  std::optional<Reply> held;
  extra_command_ = [&](App&, Invoke& call) {
    if (call.command != "test:echo" || held) return false;
    held = std::move(call.reply);
    return true;
  };
  // The page stays busy until the test has sent everything: it asks the
  // server synchronously, and the server says "go" only then, so a slow
  // machine cannot end the spin before the flood is out.
  TestServer server;
  ASSERT_TRUE(server.ok());
  const Response wait{"wait", "text/plain", {{"Access-Control-Allow-Origin", "*"}}};
  server.serve("/go", wait);
  start();
  auto v = local_page();
  ASSERT_TRUE(v);
  ASSERT_TRUE(eval(*v, std::string(kReport) + R"(
    window.heard = [];
    __SHELL__.event.listen('probe', e => { heard.push('probe ' + e.payload.n); })
      .then(() => __SHELL__.event.listen('dock', e => { heard.push('dock ' + e.payload.n); }))
      .then(() => report('listening', true));
    0)"));
  ASSERT_EQ(wait_report("listening"), true);
  ASSERT_TRUE(v->eval(R"(
    __SHELL__.core.invoke('test:echo', {}).then(v => heard.push('answer ' + v));
    window.busy = [Date.now()];
    const told = () => {
      const x = new XMLHttpRequest();
      x.open('GET', )" +
                      Json(server.url("/go")).dump() + R"(, false);
      try { x.send(); } catch (e) { return false; }
      return x.responseText === 'go';
    };
    while (!told() && Date.now() < busy[0] + 60000) {}
    busy.push(Date.now());
    __SHELL__.core.invoke('test:echo', {n: 2}).then(
        v => report('after', {heard, busy, v}),
        e => report('after', {heard, busy, failed: String(e)}));
    0)"));
  ASSERT_TRUE(wait_until([&] { return held.has_value(); }));
  const std::string filler(1 << 20, 'p');
  constexpr int kEvents = 64;  // four times the bound
  for (int n = 0; n < kEvents; ++n) {
    app_->emit("probe", Json{{"n", n}, {"s", filler}}, everyone, EventKind::Message, "carrier_fg");
    if (n == kEvents / 2) {
      held->resolve("first");
      app_->emit("dock", Json{{"n", n}}, everyone, EventKind::State);
    }
  }
  const double sent = wall_ms();
  Response go = wait;
  go.body = "go";
  server.serve("/go", go);

  Json got = wait_report("after", 40s);
  ASSERT_TRUE(got.is_object()) << got;
  ASSERT_EQ(got["busy"].size(), 2u);
  EXPECT_LT(sent, got["busy"][1].get<double>()) << "the events went after the page's spin";
  EXPECT_FALSE(got.contains("failed")) << got["failed"];
  EXPECT_EQ(got["v"]["args"]["n"], 2) << got;
  const Json& heard = got["heard"];
  ASSERT_GE(heard.size(), 3u) << heard;
  EXPECT_EQ(heard[heard.size() - 2], "answer first") << heard;
  EXPECT_EQ(heard.back(), "dock " + std::to_string(kEvents / 2)) << heard;
  for (std::size_t n = 0; n + 2 < heard.size(); ++n)
    EXPECT_EQ(heard[n], "probe " + std::to_string(n));
  EXPECT_LT(heard.size(), static_cast<std::size_t>(kEvents / 2));
}

// A state frame still waiting unsent goes when its newer one of the same
// name comes, which goes last: a page that reads nothing while the dock's
// state changes again and again keeps its channel, and then reads what was
// sent besides, in order, and the newest state. Other frames all stay.
TEST_F(BridgeTest, AFloodOfStatesBesideAPageThatReadsNothingLeavesItsChannelOpen) {
  start();
  BridgeChannels channels;
  int peer = -1;
  auto opened = channels.open(8, peer);
  ASSERT_TRUE(opened) << opened.error();
  auto channel = *opened;
  const std::string filler(1 << 20, 'x');
  auto state = [&](const char* name, int n) {
    return protocol::encode_event(name, {1}, "[" + std::to_string(n) + ",\"" + filler + "\"]");
  };
  constexpr int kStates = 200;  // 200 MiB: far more than the bound
  ASSERT_EQ(channel->send(protocol::encode_answer(1, true, "1")), queued);
  for (int n = 0; n < kStates; ++n) {
    ASSERT_EQ(channel->send(state("dock", n), FrameKind::State, "dock"), queued)
        << "cut off at state " << n;
    if (n % 50 == 0) {
      ASSERT_EQ(channel->send(protocol::encode_answer(2 + n, true, "2")), queued);
    }
    if (n == kStates / 2) {
      ASSERT_EQ(channel->send(state("other", n), FrameKind::State, "other"), queued);
    }
  }
  ASSERT_EQ(channel->send(protocol::encode_answer(9999, true, "3")), queued);
  EXPECT_TRUE(channel->is_open());
  EXPECT_LT(channel->waiting(), std::size_t{8} << 20);

  // The page reads now.
  PageEnd page{peer};
  ASSERT_TRUE(wait_until(
      [&] { return page.read() && !page.seen.empty() && page.seen.back() == "answer 9999"; }, 30s));
  const std::vector<std::string>& seen = page.seen;
  // Every answer, in order; the newest of each state, after every answer
  // sent before it; of the older states at most those the socket had begun
  // to take.
  std::vector<std::string> answers, states;
  for (const auto& f : seen) (f.starts_with("answer") ? answers : states).push_back(f);
  EXPECT_EQ(answers, (std::vector<std::string>{"answer 1", "answer 2", "answer 52", "answer 102",
                                               "answer 152", "answer 9999"}));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[seen.size() - 2], "dock " + std::to_string(kStates - 1));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "other " + std::to_string(kStates / 2)),
            seen.end());
  EXPECT_LE(states.size(), 5u) << ::testing::PrintToString(states);
  ::close(peer);
}

// The same through the App: a page busy for a while as the shell sends the
// dock's state a hundred times over keeps its page API, hears the newest
// state, and its call answers.
TEST_F(BridgeTest, ABusyPageListeningForAFloodOfStatesKeepsItsPageApi) {
  std::optional<Reply> held;
  extra_command_ = [&](App&, Invoke& call) {
    if (call.command != "test:echo" || held) return false;
    held = std::move(call.reply);
    return true;
  };
  start();
  auto v = local_page();
  ASSERT_TRUE(v);
  ASSERT_TRUE(eval(*v, std::string(kReport) + R"(
    window.states = [];
    __SHELL__.event.listen('dock', e => { states.push(e.payload.n); })
      .then(() => report('listening', true));
    0)"));
  ASSERT_EQ(wait_report("listening"), true);
  const std::string filler(1 << 20, 's');
  constexpr int kStates = 100;  // 100 MiB
  // The page must still be busy when the last state goes: it spins at least
  // 10 s, and longer on a machine where writing the states out takes longer.
  const double calibrate = wall_ms();
  for (int n = 0; n < kStates; ++n) (void)Json{{"n", n}, {"s", filler}}.dump();
  const long spin_ms = std::max(10000L, std::lround(2 * (wall_ms() - calibrate)) + 3000L);
  // The call leaves, then the page spins without reading anything.
  ASSERT_TRUE(v->eval(R"(
    __SHELL__.core.invoke('test:echo', {}).then(v => states.push('answer ' + v));
    window.busy = [Date.now()];
    while (Date.now() < busy[0] + )" +
                      std::to_string(spin_ms) + R"() {}
    busy.push(Date.now());
    __SHELL__.core.invoke('test:echo', {n: 2}).then(
        v => report('after', {states, busy, v}),
        e => report('after', {states, busy, failed: String(e)}));
    0)"));
  ASSERT_TRUE(wait_until([&] { return held.has_value(); }));
  held->resolve("first");
  for (int n = 0; n < kStates; ++n)
    app_->emit("dock", Json{{"n", n}, {"s", filler}}, everyone, EventKind::State);
  const double sent = wall_ms();

  Json got = wait_report("after", std::chrono::milliseconds(spin_ms) + 20s);
  ASSERT_TRUE(got.is_object()) << got;
  ASSERT_EQ(got["busy"].size(), 2u);
  EXPECT_LT(sent, got["busy"][1].get<double>()) << "the states went after the page's spin";
  EXPECT_FALSE(got.contains("failed")) << got["failed"];
  const Json& states = got["states"];
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states[0], "answer first");
  EXPECT_EQ(states.back(), kStates - 1);
  EXPECT_LE(states.size(), 5u) << states;
}

// A page the shell has cut off hears nothing more: its calls fail at once
// instead of waiting forever. Its next document asks for a channel again.
TEST_F(BridgeTest, APageCutOffFailsItsCallsAndItsNextDocumentHasANewChannel) {
  std::optional<Reply> held;
  extra_command_ = [&](App&, Invoke& call) {
    if (call.command != "test:echo") return false;
    held = std::move(call.reply);  // answered only after the page is cut off
    return true;
  };
  start();
  auto v = local_page();
  ASSERT_TRUE(v);
  auto native = std::dynamic_pointer_cast<NativeWebview>(v);
  ASSERT_TRUE(native);
  ASSERT_TRUE(eval(*v, std::string(kReport) + R"(
    window.outcome = null;
    __SHELL__.core.invoke('test:echo', {}).then(() => { outcome = 'answered'; }, e => { outcome = 'failed: ' + e; });
    0)"));
  ASSERT_TRUE(wait_until([&] { return held.has_value(); }));
  native->channels().close_all();
  ASSERT_TRUE(wait_true(*v, "outcome !== null"));
  EXPECT_EQ(eval(*v, "outcome").value_or(Json()), "failed: the shell closed the page's channel");
  held->resolve("too late");  // goes nowhere
  ASSERT_TRUE(eval(*v,
                   "__SHELL__.core.invoke('test:echo', {}).then(() => { outcome = 'answered'; },"
                   " e => { outcome = 'refused: ' + e; }); 0"));
  ASSERT_TRUE(wait_true(*v, "outcome.startsWith('refused')"));

  reports_.clear();
  ASSERT_TRUE(v->reload());
  ASSERT_TRUE(wait_true(*v, "window.outcome === undefined && document.readyState === 'complete'"));
  ASSERT_TRUE(eval(*v, std::string(kReport) + "report('again', 1); 0"));
  EXPECT_EQ(wait_report("again"), 1);
  EXPECT_EQ(native->channels().open_count(), 1u);
}

// A call is answered only on the channel of the page that made it. A web
// process naming a channel its view does not have reaches no command.
TEST_F(BridgeTest, ACallNamingNoChannelOfItsViewReachesNoCommand) {
  start();
  auto v = local_page();
  ASSERT_TRUE(v);
  auto native = std::dynamic_pointer_cast<NativeWebview>(v);
  ASSERT_TRUE(native);
  ASSERT_EQ(native->channels().open_count(), 1u);
  calls_.clear();
  for (uint64_t token : {uint64_t{0}, uint64_t{12345}, uint64_t{18446744073709551615ull}}) {
    const std::string text =
        protocol::encode_call(token, 1, "test:echo", local_url("index.html"), "{}");
    auto message = GObjectPtr<WebKitUserMessage>::sink(
        webkit_user_message_new(protocol::kInvoke, g_variant_new_string(text.c_str())));
    EXPECT_TRUE(handle_bridge_message(*app_, *native, message.get()));
  }
  pump_for(200ms);
  EXPECT_TRUE(calls_.empty());
  // The page's own calls still go through.
  ASSERT_TRUE(eval(*v, std::string(kReport) + "report('own', 1); 0"));
  EXPECT_EQ(wait_report("own"), 1);
}

// A view that moves to a page of another site may get a new web process:
// that page asks for its own channel, and calls and events follow it there
// and back.
TEST_F(BridgeTest, CallsAndEventsFollowTheViewToAnotherSiteAndBack) {
  TestServer server;
  ASSERT_TRUE(server.ok());
  server.page("/remote.html", "<!doctype html><title>remote</title>");
  start();
  auto w = window();
  auto v = view(*w, "carrier_x", local_url("index.html"));
  const std::string listen = std::string(kReport) + R"(
    __SHELL__.event.listen('ping', e => report('ping ' + location.protocol, e.payload))
      .then(() => report('listening ' + location.protocol, true));
    0)";
  struct Step {
    std::string go, protocol;
  };
  const Step steps[] = {
      {"", "zav:"}, {server.url("/remote.html"), "http:"}, {local_url("index.html"), "zav:"}};
  int n = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.protocol + s.go);
    reports_.clear();
    if (!s.go.empty()) {
      ASSERT_TRUE(v->load(s.go));
    }
    ASSERT_TRUE(wait_true(*v, "location.protocol === " + js_string(s.protocol) +
                                  " && document.readyState === 'complete'"));
    ASSERT_TRUE(eval(*v, listen));
    ASSERT_EQ(wait_report("listening " + s.protocol), true);
    app_->emit("ping", Json(++n), everyone);
    EXPECT_EQ(wait_report("ping " + s.protocol), n);
  }
}

// A web process that dies takes its page's channel with it; the page the
// view gets next asks for its own, and calls and events reach it.
TEST_F(BridgeTest, AfterItsWebProcessDiedAViewsNextPageHasAChannelOfItsOwn) {
  start();
  std::vector<std::string> ended;
  app_->set_web_process_handler(
      [&](Webview& v, const std::string&) { ended.push_back(v.label()); });
  auto w = window();
  auto v = view(*w, "cockpit", local_url("index.html"));
  auto native = std::dynamic_pointer_cast<NativeWebview>(v);
  ASSERT_TRUE(native);
  auto hears = [&](int n) {
    reports_.clear();
    if (!wait_loaded(*v)) return false;
    if (!eval(*v, std::string(kReport) +
                      "__SHELL__.event.listen('ping', e => report('ping', e.payload))"
                      ".then(() => report('listening', true)); 0"))
      return false;
    if (wait_report("listening") != true) return false;
    app_->emit("ping", Json(n), everyone);
    return wait_report("ping") == n;
  };
  ASSERT_TRUE(hears(1));
  EXPECT_EQ(native->channels().open_count(), 1u);

  webkit_web_view_terminate_web_process(native->view());
  ASSERT_TRUE(wait_until([&] { return !ended.empty(); }));
  EXPECT_TRUE(wait_until([&] { return native->channels().open_count() == 0; }));
  app_->emit("ping", Json(2), everyone);  // nobody to hear it, and no harm

  ASSERT_TRUE(v->reload());
  ASSERT_TRUE(hears(3));
  EXPECT_EQ(native->channels().open_count(), 1u);
  EXPECT_EQ(ended, std::vector<std::string>{"cockpit"});
}

TEST_F(BridgeTest, UnlistenStopsDelivery) {
  start();
  auto v = local_page();
  ASSERT_TRUE(v);
  ASSERT_TRUE(eval(*v, std::string(kReport) + R"(
    window.count = 0;
    __SHELL__.event.listen('tick', () => { count++; }).then(id =>
      __SHELL__.event.unlisten(id).then(() => report('unlistened', id)));
    __SHELL__.event.listen('tock', e => report('tock', count))
      .then(id => report('tock-listening', id));
    0)"));
  ASSERT_TRUE(wait_report("unlistened").is_number());
  ASSERT_TRUE(wait_report("tock-listening").is_number());
  app_->emit("tick", Json(1), everyone);
  app_->emit("tock", Json(2), everyone);
  EXPECT_EQ(wait_report("tock"), 0);
}

TEST_F(BridgeTest, InitScriptsRunInOrderInTheirFrames) {
  start();
  auto w = window();
  WebviewOptions o;
  o.label = "cockpit";
  o.url = local_url("frames.html");
  o.bounds = {0, 0, 400, 300};
  auto push = [](const char* tag) {
    return std::string("(window.order = window.order || []).push('") + tag +
           "'); window.shellAtStart = typeof window.__SHELL__;";
  };
  o.init_scripts = {{push("t1"), false}, {push("a2"), true}, {push("t3"), false}};
  auto v = view(*w, o);
  ASSERT_TRUE(wait_true(*v, kChildLoaded));
  auto r = eval(*v, R"((() => {
    const child = document.getElementById('f').contentWindow;
    return {top: window.order, child: child.order, topShell: window.shellAtStart,
            childShell: child.shellAtStart};
  })())");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["top"], (Json{"t1", "a2", "t3"}));
  EXPECT_EQ((*r)["child"], (Json{"a2"}));
  // The page API exists before the first init script runs, in the top frame only.
  EXPECT_EQ((*r)["topShell"], "object");
  EXPECT_EQ((*r)["childShell"], "undefined");
}

TEST_F(BridgeTest, ReplyAfterTheCallerClosedItselfIsHarmless) {
  start();
  auto w = window();
  auto v = view(*w, "doomed", local_url("index.html"));
  auto other = view(*w, "other", local_url("index.html"), {0, 300, 400, 300});
  ASSERT_TRUE(wait_loaded(*v));
  // The call goes out after this script has answered: the close must not
  // cut off the answer of the eval itself.
  ASSERT_TRUE(eval(*v, "setTimeout(() => __SHELL__.core.invoke('test:close_me', {}), 50); 0"));
  ASSERT_TRUE(wait_until([&] { return v->closed(); }));
  EXPECT_EQ(app_->webview("doomed"), nullptr);
  EXPECT_EQ(w->webviews().size(), 1u);
  pump_for(300ms);
  // The rest of the app goes on.
  ASSERT_TRUE(wait_loaded(*other));
  EXPECT_FALSE(eval(*v, "1"));
}

TEST_F(BridgeTest, AnswerArrivingAfterShutdownIsDropped) {
  // The call's answer is held until the app has shut down, then given from
  // a worker, as a blocking command would answer into an ended loop.
  std::optional<Reply> held;
  extra_command_ = [&held](App&, Invoke& call) {
    if (call.command != "test:later") return false;
    held.emplace(std::move(call.reply));
    return true;
  };
  start();
  auto v = local_page();
  ASSERT_TRUE(v);
  ASSERT_TRUE(eval(*v, "__SHELL__.core.invoke('test:later', {}); 0"));
  ASSERT_TRUE(wait_until([&] { return held.has_value(); }));
  app_->shutdown();
  ASSERT_TRUE(app_->loop_ended());
  const std::uint64_t dropped = dropped_answers();
  std::thread([&held] { held->resolve("later"); }).join();
  for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  // It reached the framework and went nowhere: no channel took it.
  EXPECT_EQ(dropped_answers(), dropped + 1);
}

}  // namespace
}  // namespace fw::gtk::test
