// The fill-engine loaders in real WebKit pages: a top frame's loader shows
// the banner for a proven cause, applies the engine on the next answer and
// clears it; each cause shows its texts in both languages, with a carrier
// name that stays text; a cross-origin child frame takes the engine only
// through its top frame, and only from an allowed origin. The cockpit's
// bridge: the page asks its own origin and the answer comes back by id.

#include "page_test.h"

#include "cockpit_link/engine.h"
#include "cockpit_link/services.h"
#include "framework/env.h"

#include <deque>
#include <future>

namespace cockpit_link {
namespace {

using namespace std::chrono_literals;
using fw::Json;
using fw::gtk::test::js_string;

// Anchored at both ends, so just these two names match and not a longer host that contains one.
// One server reached under both names gives the tests two origins.
const char* const kHosts = "^(127\\.0\\.0\\.1|localhost)$";

// Answers the loader's fetch_engine command from a queue the test fills, so a test picks each
// reply and can count the asks. engine_delivery is passed on to the real command code, which the
// cockpit tests need.
class EngineGtkTest : public fw::gtk::test::ServedPageTest {
 protected:
  fw::AppSpec app_for_pages() override {
    fw::AppSpec spec = base_spec();
    // The port is a wildcard because the pages' address is known only once the server has one. The
    // spec's own grants are handed in too, so they are combined with these and not simply
    // overwritten.
    spec.grants =
        remote_grants({"http://127.0.0.1:*", "http://localhost:*"},
                      {"fetch_engine", "engine_delivery", "test:report"}, spec.grants.get());
    extra_command_ = [this](fw::App& app, fw::Invoke& call) {
      if (call.command == "fetch_engine") {
        ++fetches_;
        // With nothing queued the loader hears "notready" with code 0, so a test that calls the
        // page's functions itself need not queue an answer.
        Json answer = answers_.empty() ? Json{{"ok", false}, {"cause", "notready"}, {"code", 0}}
                                       : answers_.front();
        // The last answer stays in the queue and is repeated. With a 401 and then the files
        // queued, the first ask gets the 401, and the second and any later one get the files.
        if (answers_.size() > 1) answers_.pop_front();
        call.reply.resolve(answer);
        return true;
      }
      if (call.command == "engine_delivery") {
        // A missing argument becomes 0 or an empty string, so the command's own checks decide what
        // to do with an incomplete delivery.
        auto answer = command::engine_delivery(
            app, call.caller, call.args.value("reqId", std::uint64_t{0}),
            call.args.value("status", std::uint16_t{0}), call.args.value("body", std::string()));
        // A delivery without an answer still resolves, with null, so the page's call does not stay
        // pending.
        call.reply.resolve(answer ? *answer : Json(nullptr));
        return true;
      }
      return false;
    };
    return spec;
  }

  // The engine loader goes in `all`, because the frame tests need it in the child frame as well as
  // the top one; the cockpit's bridge goes in `top`.
  std::shared_ptr<fw::Webview> open(const std::string& label, const std::string& url,
                                    std::vector<std::string> top, std::vector<std::string> all) {
    return view(*main_, page_options(label, url, std::move(top), std::move(all)));
  }

  std::deque<Json> answers_;
  int fetches_ = 0;
};

const char* const kPage = "<!doctype html><meta charset=utf-8><title>portal</title><p>portal</p>";

TEST_F(EngineGtkTest, ATopFrameShowsTheBannerForAProvenCauseThenAppliesAndClearsIt) {
  server_.page("/portal", kPage);
  answers_ = {Json{{"ok", false}, {"cause", "auth"}, {"code", 401}},
              Json{{"ok", true},
                   {"files",
                    {{"a.js", "window.__applied = (window.__applied || 0) + 1;"},
                     {"b.js", "var zavFromB = 2;"}}}}};
  // Holds a tag and quotes on purpose: inserted as markup it would make a <b> element and lose the
  // tags from the text, and the checks on `bold` and on the carrier's sentence would both fail.
  const std::string carrier = "Acme <b>\"Life\"</b>";
  auto v = open("carrier_fg", server_.url("/portal"), {},
                {engine_group(kHosts, std::nullopt, false, {"a.js", "b.js"}, false, carrier)});
  ASSERT_TRUE(wait_true(*v, "!!document.getElementById('zav-engine-banner')", 30s));
  Json banner = js(
      *v,
      "(function(){var b=document.getElementById('zav-engine-banner');return {cause:b.getAttribute("
      "'data-cause'),role:b.getAttribute('role'),text:b.textContent,bold:b.querySelectorAll('b')."
      "length,"
      "top:getComputedStyle(b).position};})()");
  EXPECT_EQ(banner["cause"], "auth");
  EXPECT_EQ(banner["role"], "alert");
  EXPECT_EQ(banner["top"], "fixed");
  EXPECT_EQ(banner["bold"], 0) << "the carrier's name is text, never markup";
  const std::string text = banner.value("text", "");
  EXPECT_NE(text.find("Autofill paused. ZAV access key rejected."), std::string::npos) << text;
  EXPECT_NE(text.find("This is a ZAV account problem, not " + carrier + "."), std::string::npos)
      << text;
  EXPECT_NE(text.find("Clave de acceso de ZAV rechazada."), std::string::npos) << text;

  // The retry after 2 s gets the engine: both files run once, in the page's
  // global scope, and the banner goes.
  ASSERT_TRUE(wait_true(*v,
                        "window.__applied === 1 && typeof zavFromB === 'number' && "
                        "!document.getElementById('zav-engine-banner')",
                        30s));
  // Waits longer than the 2 s retry, so a loader that went on asking would show up as a third
  // fetch, and a second run of a.js as an __applied of 2.
  pump_for(2500ms);
  EXPECT_EQ(js(*v, "window.__applied"), 1);
  EXPECT_EQ(fetches_, 2);
}

TEST_F(EngineGtkTest, EachCauseShowsItsTextsInBothLanguages) {
  server_.page("/portal", kPage);
  auto v = open("carrier_fg", server_.url("/portal"), {},
                {engine_group(kHosts, std::nullopt, true, {"a.js"}, false, "F&G")});
  ASSERT_TRUE(wait_loaded(*v));
  ASSERT_TRUE(wait_true(*v, "typeof window.__zavEngFail === 'function'"));
  // `shown` is the data-cause expected on the banner. It differs from `cause` only for "mystery",
  // which falls back to "unreachable". The code matters too: "service" with 200 speaks of an
  // unexpected response, while with 502 it names the status.
  struct Case {
    const char* cause;
    int code;
    const char* shown;
    std::vector<std::string> parts;
  } cases[] = {
      {"unreachable",
       0,
       "unreachable",
       {"Autofill paused. ZAV server unreachable.", "This is a ZAV connection problem, not F&G.",
        "Autocompletado en pausa. No hay conexión con el servidor de ZAV.", "no de F&G."}},
      {"auth", 403, "auth", {"ZAV rejected your access key.", "ZAV rechazó tu clave de acceso."}},
      {"service",
       200,
       "service",
       {"Autofill paused. ZAV server error.", "the fill service returned an unexpected response.",
        "el servicio de llenado devolvió una respuesta inesperada."}},
      {"service",
       502,
       "service",
       {"the fill service returned an error, status 502.",
        "el servicio de llenado devolvió un error, estado 502."}},
      {"mystery", 500, "unreachable", {"Autofill paused. ZAV server unreachable."}},
  };
  // The cases share one page and nothing is cleared between them, so each call has to replace the
  // banner before it. A loader that added a new one would give n = 2 at the second case.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cause) + " " + std::to_string(c.code));
    Json got = js(
        *v,
        "(function(){window.__zavEngFail(" + js_string(c.cause) + "," + std::to_string(c.code) +
            ");var all=document.querySelectorAll('#zav-engine-banner');return {n:all.length,cause:"
            "all[0].getAttribute('data-cause'),text:all[0].textContent};})()");
    EXPECT_EQ(got["n"], 1) << "one banner at most";
    EXPECT_EQ(got["cause"], c.shown);
    for (const auto& part : c.parts)
      EXPECT_NE(got.value("text", "").find(part), std::string::npos)
          << part << " in " << got.value("text", "");
  }
  EXPECT_EQ(
      js(*v, "window.__zavEngClear(); document.querySelectorAll('#zav-engine-banner').length"), 0);
}

// A top page on 127.0.0.1 with a frame on localhost (another origin). The top
// page answers the frame's relay ask itself, as the extension bridge would.
class EngineFrameTest : public EngineGtkTest {
 protected:
  // Serves the two pages and queues the engine. The top frame gets the files from the fetch_engine
  // command and the child gets them from the top page's relay, so the two routes can be told
  // apart.
  void serve(bool answer_relay) {
    const std::string child = "http://localhost:" + std::to_string(server_.port()) + "/child";
    // The script reports which frame ran it: the child posts its origin to its parent, the top
    // page sets __topApplied. The same text is parsed as JSON below and pasted into an inline
    // script as an object literal, so it must be valid as both and must not contain a closing
    // script tag.
    const std::string files =
        R"({"a.js":"if (window.top !== window) parent.postMessage({childApplied: location.origin}, '*'); else window.__topApplied = 1;"})";
    // The listener is set up ahead of the iframe tag, so it is in place before the child can post
    // its first message.
    std::string top =
        std::string(kPage) +
        "<script>window.__relayAsks = 0;window.addEventListener('message',function(e){"
        "if(e.data&&e.data.childApplied)window.__childApplied=e.data.childApplied;";
    if (answer_relay)
      top +=
          "if(e.data&&e.data.__zavEngCall){window.__relayAsks++;e.source.postMessage({__zavEngResp:"
          "{id:e.data."
          "__zavEngCall.id,ok:true,files:" +
          std::string(files) + ",cause:null,code:0}},e.origin);}";
    top += "});</script><iframe src=\"" + child + "\"></iframe>";
    server_.page("/top", top);
    // The frame itself tries to pass a forged answer off as the top's.
    server_.page(
        "/child",
        std::string(kPage) +
            "<script>setInterval(function(){window.postMessage({__zavEngResp:{id:'eng1',ok:true,"
            "files:{}}},'*');},100);</script>");
    answers_ = {Json{{"ok", true}, {"files", fw::parse_json(files).value()}}};
  }
};

TEST_F(EngineFrameTest, AChildFrameGetsTheEngineThroughItsTopFrame) {
  serve(true);
  // Set before the loader script is built and the page opened. This variable turns on the fill
  // test mode, without which a loopback top page is not asked; the next test shows that side.
  fw::ScopedEnv env(
      std::map<std::string, std::string>{{"ZAV_FILL_TEST_URL", "http://localhost/fill"}});
  auto v = open("carrier_fg", server_.url("/top"), {},
                {engine_group(kHosts, std::nullopt, false, {"a.js"}, false, "F&G")});
  ASSERT_TRUE(wait_true(*v, "window.__topApplied === 1", 30s));
  // The value is the child's own origin, sent by a.js from inside the frame, so it proves that the
  // engine ran there. The forged answer carries no files, so it could not have produced this.
  ASSERT_TRUE(wait_true(*v,
                        "window.__childApplied === " +
                            js_string("http://localhost:" + std::to_string(server_.port())),
                        30s));
  // Leaves time for further asks to arrive, so the count of 1 means that the asking has stopped.
  pump_for(2s);
  EXPECT_EQ(js(*v, "window.__relayAsks"), 1) << "a good answer ends the asking";
}

TEST_F(EngineFrameTest, OutsideTheFillTestModeALoopbackTopIsNeverAskedNorBelieved) {
  serve(true);
  fw::ScopedEnv env(std::map<std::string, std::string>{});
  auto v = open("carrier_fg", server_.url("/top"), {},
                {engine_group(kHosts, std::nullopt, false, {"a.js"}, false, "F&G")});
  // Shows first that the loader works in this page, so that the silence checked next comes from
  // the refused relay and not from a loader that did not run.
  ASSERT_TRUE(wait_true(*v, "window.__topApplied === 1", 30s));
  pump_for(3s);
  EXPECT_EQ(js(*v, "window.__relayAsks"), 0);
  // Compared inside the page so that a plain boolean comes back, where an undefined value has no
  // JSON form.
  EXPECT_EQ(js(*v, "window.__childApplied === undefined"), true);
}

// The cockpit page's bridge, asked by the shell's step.
class EngineCockpitTest : public EngineGtkTest {
 protected:
  // The fetch blocks until the page has answered, so it runs on a thread of its own while this one
  // goes on serving the page. Called directly here, it would wait for a page that cannot run.
  RoadResult fetch() {
    auto task = std::async(std::launch::async, [this] { return fetch_engine_via_cockpit(*app_); });
    EXPECT_TRUE(wait_until([&] { return task.wait_for(0ms) == std::future_status::ready; }, 30s));
    return task.get();
  }
};

TEST_F(EngineCockpitTest, TheCockpitPageFetchesFromItsOwnOriginAndDeliversByItsId) {
  // Set to the server's own address before the bridge script is built, so the page opened below
  // counts as the cockpit's origin.
  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_COCKPIT_URL", server_.url("/")}});
  server_.page("/app", kPage);
  server_.serve("/api/fill/engine", {R"({"files":{"x.js":"1"}})", "application/json"});
  auto v = open("cockpit", server_.url("/app"), {engine_bridge_script()}, {});
  ASSERT_TRUE(wait_loaded(*v));
  // The result is the inside of "files", without the wrapper that the server sent.
  EXPECT_EQ(fetch(), RoadResult(Json{{"x.js", "1"}}));
  EXPECT_EQ(server_.hits("/api/fill/engine"), 1);

  server_.serve("/api/fill/engine", {R"({"error":"sign in"})", "application/json", {}, 401});
  EXPECT_EQ(fetch(), RoadResult(EngineFailure{"auth", 401}));
  // Neither the good answer nor the refused one may leave its waiter behind.
  EXPECT_EQ(engine_waiters(*app_), 0u);
}

TEST_F(EngineCockpitTest, ACockpitOnAnotherOriginIsNotAskedForTheEngine) {
  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_COCKPIT_URL", server_.url("/")}});
  server_.page("/app", kPage);
  server_.serve("/api/fill/engine", {R"({"files":{"x.js":"1"}})", "application/json"});
  // The same server under its other name: another origin.
  auto v = open("cockpit", "http://localhost:" + std::to_string(server_.port()) + "/app",
                {engine_bridge_script()}, {});
  ASSERT_TRUE(wait_loaded(*v));
  // The script was given to this page too, but it installs nothing on an origin other than the
  // cockpit's.
  EXPECT_EQ(js(*v, "typeof window.__zavEngineBridge"), "undefined");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(fetch(), RoadResult(EngineFailure{"notready", 0}));
  // An early "notready" shows that the step refused at once, and did not ask the page and run into
  // a time limit.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // The same server would have counted a request under either name, so 0 means that none was sent.
  EXPECT_EQ(server_.hits("/api/fill/engine"), 0);
}

}  // namespace
}  // namespace cockpit_link
