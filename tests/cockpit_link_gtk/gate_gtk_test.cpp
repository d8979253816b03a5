// The cockpit's own page scripts in real WebKit pages: the sign-in cover for
// each whoami answer and language, its button, the gate unlock, the client
// marker and the password memory. The whoami answers come from this test's
// own loopback server, so no devserver route is shared with other tests.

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
using fw::gtk::test::Response;

// Fixture for pages that server_ delivers and that run the cockpit's scripts. A test sets the
// server's answers and held_, opens a view, then reads the page with js() or looks at what the
// page asked for. Two commands are answered here and leave their trace in login_begun_ and
// keychain_.
class CockpitPageTest : public fw::gtk::test::ServedPageTest {
 protected:
  fw::AppSpec app_for_pages() override {
    fw::AppSpec spec = base_spec();
    // The port is left open, so the grant holds for whichever one server_ listens on. Only these
    // two commands are granted to the pages.
    spec.grants =
        remote_grants({"http://127.0.0.1:*"}, {"agent_login_begin", "zav_login_keychain"});
    // Returning true claims the command, false leaves it unhandled here. The lambda writes to the
    // fixture through `this`.
    extra_command_ = [this](fw::App&, fw::Invoke& call) {
      if (call.command == "agent_login_begin") {
        ++login_begun_;
        // The start is refused on purpose: the button test needs a failed sign-in to see the
        // button come back to life.
        call.reply.reject(Json("not now"));
        return true;
      }
      if (call.command == "zav_login_keychain") {
        Json req = call.args.value("req", Json());
        // Requests are kept in order of arrival, so front() is the first thing a page asked for
        // and back() the latest.
        keychain_.push_back(req);
        // Only "fill" gets held_, read when the request comes in; "save" and "forget" get a plain
        // ok. A test must therefore set held_ before it opens the page.
        if (req.value("op", "") == "fill")
          call.reply.resolve(held_);
        else
          call.reply.resolve(Json{{"ok", true}});
        return true;
      }
      return false;
    };
    return spec;
  }

  std::shared_ptr<fw::Webview> open(const std::string& url, std::vector<std::string> scripts) {
    return view(*main_, page_options("cockpit", url, std::move(scripts)));
  }

  // The cover's kind and title once the first check has settled; null kind
  // when no cover.
  Json settled_cover(fw::Webview& v, int whoami_hits) {
    // whoami_hits is the total since the server started, not a count for this load. The caller
    // raises it by one for each load, or the wait would pass at once on an older request.
    EXPECT_TRUE(wait_until([&] { return server_.hits("/api/whoami") >= whoami_hits; }, 10s));
    // A hit is counted when the request reaches the server; the page still has to take the answer
    // and draw. The pause is fixed because a missing cover gives nothing to wait for.
    pump_for(400ms);
    // Gives [kind, title, button present]. Without a cover it is [null,null,false], so the callers
    // can index all three places either way.
    return js(
        v,
        "var c=document.getElementById('zav-auth-gate');"
        "c?[c.getAttribute('data-zav-kind'), document.getElementById('zav-auth-title').textContent,"
        "   !!document.getElementById('zav-auth-act')]:[null,null,false]");
  }

  int login_begun_ = 0;
  std::vector<Json> keychain_;
  // By default the keychain answers well but holds no pair.
  Json held_ = Json{{"ok", true}, {"held", false}};
};

const char* const kCockpitPage =
    "<!doctype html><html><title>cockpit</title><body><p>cockpit</p></body></html>";

// Walks one view through the answers. A 200 lifts the cover only with a profile id, 401 asks for a
// sign-in, 502 reads as unreachable, and the other answers, a 200 with an unusable body included,
// are rejections.
TEST_F(CockpitPageTest, TheCoverFollowsEachWhoamiAnswer) {
  server_.page("/", kCockpitPage);
  struct Case {
    const char* what;
    unsigned status;
    const char* body;
    // nullptr stands for "no cover" and equals the null that settled_cover gives.
    Json kind;
    const char* title;
  };
  const Case cases[] = {
      {"an agent", 200, R"({"profile":{"id":"a-1"}})", nullptr, nullptr},
      {"a profile without id", 200, R"({"profile":{"name":"x"}})", "rejected",
       "ZAV could not confirm your access"},
      {"not JSON", 200, "<html>", "rejected", "ZAV could not confirm your access"},
      {"signed out", 401, "{}", "signin", "Sign in to Zav Helmora"},
      {"refused", 403, "{}", "rejected", "ZAV could not confirm your access"},
      {"no such path", 404, "", "rejected", "ZAV could not confirm your access"},
      {"server down", 502, "bad gateway", "unreachable",
       "ZAV cannot confirm who you are right now"},
  };
  auto v = open(server_.url("/"), {auth_gate_script(server_.origin(), true)});
  int hits = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.serve("/api/whoami", Response{c.body, "application/json", {}, c.status});
    // The first case uses the load that open() began; each later one reloads to make the script
    // ask again.
    if (hits) js(*v, "location.reload(); true");
    // The n-th case waits for n requests in all: the third, "not JSON", waits until three have
    // come.
    Json cover = settled_cover(*v, ++hits);
    EXPECT_EQ(cover[0], c.kind);
    // The agent case has no title, and comparing with a null C string must be avoided.
    if (c.title) {
      EXPECT_EQ(cover[1], c.title);
      EXPECT_EQ(cover[2], true) << "a sign-in address exists: the button is there";
    }
  }
}

TEST_F(CockpitPageTest, TheCoverSpeaksTheChosenLanguageAndItsButtonStartsTheSignIn) {
  server_.page("/", kCockpitPage);
  server_.page("/es", "<!doctype html><html lang=es><body><p>cockpit</p></body></html>");
  server_.serve("/api/whoami", Response{"{}", "application/json", {}, 401});
  // This page carries lang=es and the store holds no language yet, so the first title can only
  // follow the document.
  auto v = open(server_.url("/es"), {auth_gate_script(server_.origin(), true)});
  EXPECT_EQ(settled_cover(*v, 1)[1], "Inicia sesión en Zav Helmora") << "lang es, nothing stored";
  // localStorage belongs to the origin, so the choice outlives the reload and also reaches "/"
  // further down.
  js(*v, "localStorage.setItem('zav_ui_lang','en'); location.reload(); true");
  EXPECT_EQ(settled_cover(*v, 2)[1], "Sign in to Zav Helmora") << "a stored choice wins over lang";
  // "/" has no lang attribute, so the Spanish title must come from the stored value, and a
  // regional tag such as es-MX has to count as Spanish.
  js(*v, "localStorage.setItem('zav_ui_lang','es-MX'); location.href='/'; true");
  EXPECT_EQ(settled_cover(*v, 3)[1], "Inicia sesión en Zav Helmora");

  // zav:lang repaints, unless the cockpit has taken the cover over.
  js(*v,
     "localStorage.setItem('zav_ui_lang','en'); document.dispatchEvent(new Event('zav:lang')); "
     "true");
  // dispatchEvent runs its listeners before it returns, so the new title is read without waiting.
  EXPECT_EQ(js(*v, "document.getElementById('zav-auth-title').textContent"),
            "Sign in to Zav Helmora");
  // The stored language really changes to es here. The title staying English shows that the
  // attribute, not an unchanged choice, held the repaint back.
  js(*v,
     "document.getElementById('zav-auth-gate').setAttribute('data-zav-auth-recovery','1');"
     "localStorage.setItem('zav_ui_lang','es'); document.dispatchEvent(new Event('zav:lang')); "
     "true");
  EXPECT_EQ(js(*v, "document.getElementById('zav-auth-title').textContent"),
            "Sign in to Zav Helmora");

  js(*v, "document.getElementById('zav-auth-act').click(); true");
  ASSERT_TRUE(wait_until([&] { return login_begun_ == 1; }, 5s));
  // The rejection travels back to the page on its own time, so the button is polled, not read
  // once.
  EXPECT_TRUE(wait_true(*v, "document.getElementById('zav-auth-act').disabled===false"))
      << "a failed sign-in start enables the button again";
  EXPECT_EQ(js(*v, "document.getElementById('zav-auth-act').textContent"), "...");
}

TEST_F(CockpitPageTest, TheCoverStaysOffOtherOriginsAndHasNoButtonWithoutASignIn) {
  server_.page("/", kCockpitPage);
  server_.serve("/api/whoami", Response{"{}", "application/json", {}, 401});
  const std::string other = "http://localhost:" + std::to_string(server_.port());
  auto v = open(other + "/", {auth_gate_script(server_.origin(), true)});
  ASSERT_TRUE(wait_loaded(*v));
  // No request is expected, so there is none to wait for; the pause gives an unwanted one time to
  // show up.
  pump_for(800ms);
  EXPECT_EQ(server_.hits("/api/whoami"), 0);
  EXPECT_EQ(js(*v, "!!document.getElementById('zav-auth-gate')"), false);
  (void)v->close();

  auto empty = open(server_.url("/"), {auth_gate_script("", true)});
  ASSERT_TRUE(wait_loaded(*empty));
  pump_for(800ms);
  EXPECT_EQ(server_.hits("/api/whoami"), 0) << "built without a cockpit origin it never acts";
  (void)empty->close();

  // Neither page before this one asked whoami, so this is the first hit. With false as the second
  // argument the cover still says signin but offers no button.
  auto bare = open(server_.url("/"), {auth_gate_script(server_.origin(), false)});
  Json cover = settled_cover(*bare, 1);
  EXPECT_EQ(cover[0], "signin");
  EXPECT_EQ(cover[2], false);
}

TEST_F(CockpitPageTest, TheGateOpensWithTheKeyAndTheMarkerIsSet) {
  // The quote and the closing script tag would break a key pasted unescaped into a script or a
  // JSON body.
  const std::string key = "k\"e</script>y";
  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_COCKPIT_URL", server_.url("/")},
                                                       {"ZAV_ACCESS_KEY", key}});
  server_.page("/", kCockpitPage);
  // The page has no script of its own, so a post to /gate/unlock can only come from the injected
  // code.
  server_.page("/gate", "<!doctype html><form id=f><input id=k></form>");
  server_.serve("/gate/unlock", Response{"{}", "application/json", {}, 200});
  auto o =
      page_options("cockpit", server_.url("/gate"), {client_marker_script(), gate_unlock_script()});
  o.on_page_load = gate_unlock_on_load;
  auto v = view(*main_, std::move(o));
  ASSERT_TRUE(wait_true(*v, "location.pathname==='/' && document.readyState==='complete'"));
  EXPECT_EQ(server_.hits("/gate/unlock"), 1);
  // Parsing the body and comparing it whole proves that the awkward characters arrived unchanged
  // and that nothing else was sent along.
  EXPECT_EQ(fw::parse_json(server_.last_body("/gate/unlock")).value(), (Json{{"key", key}}));
  // An ordinary navigation would leave two entries, and Back would lead to the gate again.
  EXPECT_EQ(js(*v, "history.length"), 1) << "the gate page left the history";
  Json cookie = js(*v, "document.cookie");
  EXPECT_NE(cookie.get<std::string>().find("zav_client=desktop%20"), std::string::npos) << cookie;

  // Refused: the page stays; a page that is no gate sends nothing.
  server_.serve("/gate/unlock", Response{"{}", "application/json", {}, 403});
  js(*v, "location.href='/gate'; true");
  // The count goes on from the first unlock, so 2 means one new post, this time answered with 403.
  ASSERT_TRUE(wait_until([&] { return server_.hits("/gate/unlock") == 2; }, 10s));
  pump_for(500ms);
  EXPECT_EQ(js(*v, "location.pathname"), "/gate");
  js(*v, "location.href='/'; true");
  pump_for(800ms);
  EXPECT_EQ(server_.hits("/gate/unlock"), 2);
}

// A gate page that pries: a getter on Object.prototype for every member
// fetch's init may lack, and for the iterator a header list is asked for,
// writes down every object it is asked about.
const char* const kPryingGate =
    "<!doctype html><form id=f><input id=k></form><script>"
    "window.__seen=[];"
    "function pry(name){Object.defineProperty(Object.prototype,name,{configurable:true,"
    "  get:function(){var t;try{t=JSON.stringify(this);}catch(e){t='?';}"
    "    window.__seen.push(String(name)+' '+t);}});}"
    "['body','cache','credentials','duplex','headers','integrity','keepalive','method','mode',"
    " 'priority','redirect','referrer','referrerPolicy','signal','window'].forEach(pry);"
    "pry(Symbol.iterator);"
    "</script>";

TEST_F(CockpitPageTest, APagesPrototypeGettersNeverSeeTheKey) {
  // The key has no character that JSON escapes. The page's records are stringified twice, and a
  // quote in the key would come out changed and slip past the search.
  const std::string key = "gate-key-4711";
  fw::ScopedEnv env(std::map<std::string, std::string>{{"ZAV_COCKPIT_URL", server_.url("/")},
                                                       {"ZAV_ACCESS_KEY", key}});
  // The refusal keeps the page, and with it window.__seen; a successful unlock would navigate away
  // and lose the records.
  server_.serve("/gate/unlock", Response{"{}", "application/json", {}, 403});
  server_.page("/gate", kPryingGate);
  // The sandbox lacks allow-same-origin, which makes the document's origin opaque although its
  // address is the server's own. allow-scripts lets the prying script run.
  server_.serve("/sandboxed/gate", Response{kPryingGate,
                                            "text/html; charset=utf-8",
                                            {{"Content-Security-Policy", "sandbox allow-scripts"}},
                                            200});
  server_.page("/after", "after");
  int finished = 0;
  auto o = page_options("cockpit", server_.url("/gate"), {gate_unlock_script()});
  o.on_page_load = [&finished](fw::Webview& view, const fw::PageLoadEvent& ev) {
    // The unlock handler goes first, so when `finished` rises it has already been called for that
    // load.
    gate_unlock_on_load(view, ev);
    if (ev.stage == fw::PageLoadStage::Finished) ++finished;
  };
  auto v = view(*main_, std::move(o));
  auto seen = [&] { return js(*v, "JSON.stringify(window.__seen)").get<std::string>(); };

  // The product origin: the key is posted (and refused, so the page stays),
  // and no getter of the page saw it on the way.
  ASSERT_TRUE(wait_until([&] { return server_.hits("/gate/unlock") == 1; }, 15s));
  EXPECT_EQ(fw::parse_json(server_.last_body("/gate/unlock")).value(), (Json{{"key", key}}));
  EXPECT_EQ(seen().find(key), std::string::npos) << seen();
  // The getters do see what a page's own fetch is handed.
  EXPECT_EQ(js(*v,
               "window.__seen=[];fetch('/after',{method:'GET'}).catch(function(){});"
               "window.__seen.some(function(s){return s.indexOf('\"GET\"')>=0;})"),
            true);
  ASSERT_TRUE(wait_until([&] { return server_.hits("/after") == 1; }, 15s));

  // A sandboxed document on a product address: its own origin is none, so
  // the key is never posted from it.
  const int before = finished;
  js(*v, "location.href='/sandboxed/gate'; true");
  ASSERT_TRUE(wait_until([&] { return finished > before; }, 15s));
  // "null" proves that the sandbox took effect; otherwise the rest would only test an ordinary
  // page.
  ASSERT_EQ(js(*v, "location.pathname + ' ' + window.origin"), "/sandboxed/gate null");
  // Evaluated after the load's own call: whatever it did is done by now.
  EXPECT_EQ(seen().find(key), std::string::npos) << seen();
  // This request starts after whatever the load began, and waiting for it gives a stray unlock
  // post time to arrive. The page may not read the answer across origins, hence the catch, but the
  // server still counts it.
  js(*v, "fetch('/after').catch(function(){}); true");
  ASSERT_TRUE(wait_until([&] { return server_.hits("/after") == 2; }, 15s));
  EXPECT_EQ(server_.hits("/gate/unlock"), 1) << "posted from the sandboxed document";
}

// The onboarding sign-in form as the onboarding app draws it.
const char* const kSignIn =
    "<!doctype html><html lang=en><body><div id=app>"
    "<input id=email><input id=password type=password><a id=swap>sign up</a>"
    "<div><button id=submit type=button>Sign in</button></div></div><script>"
    "document.getElementById('submit').onclick=function(){"
    "  fetch('/api/login',{method:'POST',headers:{'Content-Type':'application/json'},"
    "    body:JSON.stringify({email:document.getElementById('email').value,"
    "                         password:document.getElementById('password').value})})"
    "  .then(function(r){window.__status=r.status;});};"
    "</script></body></html>";

TEST_F(CockpitPageTest, TheMemoryFillsAHeldPairAndStoresOnlyAfterASuccessfulSignIn) {
  server_.page("/login", kSignIn);
  server_.serve("/api/login", Response{"{}", "application/json", {}, 200});
  held_ = Json{{"ok", true}, {"held", true}, {"email", "agent@example.test"}, {"password", "pw-1"}};
  auto v = open(server_.url("/login"), {login_memory_script(server_.origin())});
  ASSERT_TRUE(wait_true(*v, "document.getElementById('password').value==='pw-1'"));
  // Besides the filled pair this pins the ticked box, the English label for lang=en and the place
  // of the row, directly before the submit button.
  EXPECT_EQ(js(*v,
               "[document.getElementById('email').value, "
               "document.getElementById('zav-remember-box').checked,"
               " document.getElementById('zav-remember-say').textContent,"
               " document.getElementById('zav-remember').nextElementSibling.id]"),
            (Json{"agent@example.test", true, "Remember my password on this computer", "submit"}));

  // Setting a value from script fires no input event, so pw-2 can't be picked up by listening for
  // typing.
  js(*v,
     "document.getElementById('password').value='pw-2'; document.getElementById('submit').click(); "
     "true");
  ASSERT_TRUE(wait_true(*v, "window.__status===200"));
  ASSERT_FALSE(keychain_.empty());
  EXPECT_EQ(keychain_.back(),
            (Json{{"op", "save"}, {"email", "agent@example.test"}, {"password", "pw-2"}}));

  // Unticked, then a refused sign-in: nothing; a successful one forgets.
  size_t before = keychain_.size();
  // The box was ticked by the fill, so one click clears it.
  js(*v, "var b=document.getElementById('zav-remember-box'); b.click(); true");
  server_.serve("/api/login", Response{"{}", "application/json", {}, 401});
  js(*v, "window.__status=0; document.getElementById('submit').click(); true");
  ASSERT_TRUE(wait_true(*v, "window.__status===401"));
  // Neither the unticking nor the refused sign-in may send a request; the stored pair changes only
  // on success.
  EXPECT_EQ(keychain_.size(), before);
  server_.serve("/api/login", Response{"{}", "application/json", {}, 200});
  js(*v, "window.__status=0; document.getElementById('submit').click(); true");
  ASSERT_TRUE(wait_true(*v, "window.__status===200"));
  ASSERT_EQ(keychain_.size(), before + 1);
  EXPECT_EQ(keychain_.back(), (Json{{"op", "forget"}}));
  EXPECT_EQ(keychain_.front(), (Json{{"op", "fill"}}));
}

TEST_F(CockpitPageTest, TheMemoryFillsNothingOverAnotherTypedAddressOrOffItsOrigin) {
  server_.page("/login",
               std::string(kSignIn) +
                   "<script>document.getElementById('email').value='other@example.test';</script>");
  held_ = Json{{"ok", true}, {"held", true}, {"email", "agent@example.test"}, {"password", "pw-1"}};
  auto v = open(server_.url("/login"), {login_memory_script(server_.origin())});
  // The row shows that the memory is at work on this page, so an empty password afterwards is a
  // choice and not a script that never ran.
  ASSERT_TRUE(wait_true(*v, "!!document.getElementById('zav-remember')"));
  pump_for(300ms);
  EXPECT_EQ(js(*v, "document.getElementById('password').value"), "");
  (void)v->close();
  // Drops the first page's requests, so the emptiness checked below speaks only for the second
  // view.
  keychain_.clear();
  // The script is built for an origin that isn't the page's: it must not even ask for a fill, nor
  // draw its row.
  auto foreign = open(server_.url("/login"), {login_memory_script("https://onboarding.example")});
  ASSERT_TRUE(wait_loaded(*foreign));
  pump_for(500ms);
  EXPECT_TRUE(keychain_.empty());
  EXPECT_EQ(js(*foreign, "!!document.getElementById('zav-remember')"), false);
}

}  // namespace
}  // namespace cockpit_link
