// The splash page "connecting.html", served as local content to a real
// WebKit view with the built grants: the loading effect mounts, the waiting
// hint and Restart appear on "cockpit-waiting", every "zav-update" stage sets
// the card's texts and fill, and Restart calls reload_app with "relaunch".
//
// The scenario runs on a worker thread that drives the page through
// App::emit and Webview::eval_with_result, while the GTK loop runs on the
// test's main thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "context/context.h"
#include "framework/gtk/gtk_app.h"
#include "framework/platform.h"
#include "support/eventually.h"
#include "support/private_env.h"
#include "zav_ui_files.h"

namespace {

using namespace std::chrono_literals;
using fw::Json;

// Every listening page: the splash page is what these tests are about.
const fw::Audience everyone = [](const fw::EventPage&) { return true; };

// What the page asked of the shell.
struct Reload {
  // What the page passed to reload_app, kept whole so that the test can compare it exactly.
  Json args;
  // Tells which webview, window and origin the call came from.
  fw::Caller caller;
};
// Shared between the app's command handler, which appends, and the scenario's worker thread, which
// reads. Hold mu for either.
struct Calls {
  std::mutex mu;
  std::vector<Reload> reloads;
};

// Lets the worker thread use the page as if calls were synchronous. eval() blocks until the main
// loop has answered, so calling it on the main thread would only run into its timeout.
class Driver {
 public:
  explicit Driver(std::shared_ptr<fw::App> app) : app_(std::move(app)) {}

  // Evaluates in the cockpit webview and waits for the value.
  fw::Result<Json> eval(const std::string& script, std::chrono::milliseconds timeout = 5s) {
    // The promise is shared with the callbacks because an answer may come after the timeout, when
    // this call has long returned. A promise on the stack would be gone by then.
    auto done = std::make_shared<std::promise<fw::Result<Json>>>();
    auto answer = done->get_future();
    bool posted = app_->post_to_main([app = app_, script, done] {
      auto view = app->webview("cockpit");
      // A missing view still fulfils the promise, so the caller gets the reason at once instead of
      // a timeout.
      if (!view) {
        done->set_value(fw::err("no cockpit webview"));
        return;
      }
      view->eval_with_result(script, [done](fw::Result<Json> r) { done->set_value(std::move(r)); });
    });
    // A task that wasn't accepted will never answer, so there is no point in waiting.
    if (!posted) return fw::err("the loop has ended");
    if (answer.wait_for(timeout) != std::future_status::ready) return fw::err("no answer in time");
    return answer.get();
  }

  // Repeats `act` and reads `probe` until the probe gives `want`. Every
  // action here is idempotent, so repeating it only covers the moment before
  // the page's listeners are registered.
  Json until(const std::function<void()>& act, const std::string& probe, const Json& want,
             std::chrono::milliseconds timeout = 10s) {
    // The last value read is returned even when it never matched, so the caller's EXPECT_EQ prints
    // what the page really showed.
    Json last;
    test_support::eventually(
        [&] {
          // `act` runs again on every round, so it must not be something that adds up. Passing
          // nullptr makes this a plain wait.
          if (act) act();
          std::this_thread::sleep_for(60ms);  // the act's effect reaches the page
          auto r = eval(probe);
          // An error becomes its text. It won't equal `want`, so the loop goes on, and if it lasts
          // it shows up in the failed comparison.
          last = r ? *r : Json(r.error());
          return last == want;
        },
        timeout, 0ms);
    return last;
  }

  void emit(const std::string& name, const Json& payload) { app_->emit(name, payload, everyone); }

 private:
  // Shared ownership keeps the app alive for as long as the worker may call it.
  std::shared_ptr<fw::App> app_;
};

// The state of the footer, as the agent would see it.
const char* const kState = R"JS((function () {
  function shown(id) { return document.getElementById(id).classList.contains('show'); }
  return {
    en: document.getElementById('updEn').textContent,
    es: document.getElementById('updEs').textContent,
    fill: document.getElementById('updFill').style.width,
    upd: shown('upd'), hint: shown('hint'), restart: shown('restart')
  };
})())JS";

// The expected counterpart of kState, with the same keys, so a whole footer is compared in one go.
// `fill` is the inline width as text: an empty string means that none was set yet.
Json state(std::string en, std::string es, std::string fill, bool upd, bool hint, bool restart) {
  return {{"en", en},   {"es", es},     {"fill", fill},
          {"upd", upd}, {"hint", hint}, {"restart", restart}};
}

// The texts the card holds before any update event; they stay there while it is hidden.
const std::string kLoadEn = "Zav Helmora is updating itself. This happens on its own.";
const std::string kLoadEs = "Zav Helmora se está actualizando solo. Esto pasa sin que hagas nada.";

// `v` needn't be a number: without a version the page puts words such as "the newest version" in
// its place.
std::string downloading_en(const std::string& v) {
  return "Zav Helmora is updating itself to " + v + ". This happens on its own.";
}
std::string downloading_es(const std::string& v) {
  return "Zav Helmora se está actualizando solo a " + v + ". Esto pasa sin que hagas nada.";
}
std::string failed_en(const std::string& v) {
  return "Zav Helmora could not check for a new version just now. You are on " + v +
         " and everything works normally. It will try again the next time you open the app.";
}
std::string failed_es(const std::string& v) {
  return "Zav Helmora no pudo revisar si hay una versión nueva ahora mismo. Estás en " + v +
         " y todo funciona normal. Lo vuelve a intentar la próxima vez que abras la app.";
}

// The parts run in order on one page, and each starts from the state the one before left. A failed
// ASSERT ends only this function; the caller still stops the app.
void scenario(Driver& d, Calls& calls) {
  // The page, its API object and its effect.
  const std::string ready = "location.href === " + Json(fw::local_url("connecting.html")).dump() +
                            " && document.readyState === 'complete' && !!window.__SHELL__";
  // Until the webview exists and the page has loaded, eval gives an error or false and the wait
  // goes on. The 20 seconds cover the start of the web process as well.
  ASSERT_EQ(d.until(nullptr, ready, true, 20s), true);
  auto probed = d.eval(R"JS((function () {
    var img = document.querySelector('#bootLoader > .zavl-fill.zavl-over > .zavl > .zavl-core > img.zavl-mark');
    return {
      rings: document.querySelectorAll('#bootLoader svg.zavl-rings circle.zavl-ring').length,
      grad: !!document.getElementById('zavlGrad1-a') && !!document.getElementById('zavlGrad1-b'),
      label: document.querySelector('#bootLoader .zavl').getAttribute('aria-label'),
      caption: !!document.querySelector('#bootLoader .zavl-say'),
      mark: img ? img.getAttribute('src') : null,
      button: document.getElementById('restart').textContent,
      hint: document.getElementById('hint').innerText.replace(/\s+/g, ' ').trim()
    };
  })())JS");
  ASSERT_TRUE(probed) << probed.error();
  // The image was looked up with child selectors down from #bootLoader, so a mark outside the
  // exact nesting would show here as null.
  Json loader = *probed;
  EXPECT_EQ(loader["rings"], 3);
  EXPECT_EQ(loader["grad"], true);
  EXPECT_EQ(loader["label"], "Zav Helmora");
  EXPECT_EQ(loader["caption"], false);
  EXPECT_EQ(loader["mark"], "media/zav-helmora-mark.png");
  EXPECT_EQ(loader["button"], "Restart  \u00b7  Reiniciar");
  EXPECT_EQ(
      loader["hint"],
      "ZAV is opening your console. This screen switches over by itself the moment it is ready. "
      "If it stays here for more than a minute, tap Restart. ZAV está abriendo tu consola. Esta "
      "pantalla cambia sola en cuanto esté lista. Si se queda aquí más de un minuto, toca "
      "Reiniciar.");
  // The mark resolves against the local origin and loads.
  EXPECT_EQ(d.until(nullptr,
                    "(function(){var i=document.querySelector('img.zavl-mark');"
                    "return i.complete && i.naturalWidth;})()",
                    760),
            760);
  // value_or turns a failed eval into null, which can't equal the expected object.
  EXPECT_EQ(d.eval(kState).value_or(Json()), state(kLoadEn, kLoadEs, "", false, false, false));

  // The effect's cost on a software renderer: no live blur on any of its
  // parts, and its endless motions move on one shared clock at a low rate,
  // not the engine's sixty a second. Over a second of frames the travelling
  // light takes a handful of places, and it does move.
  auto motion = d.eval(R"JS((function () {
    var effect = document.querySelector('#bootLoader .zavl');
    var parts = [effect].concat([].slice.call(effect.querySelectorAll('*')));
    var blurred = [];
    parts.forEach(function (e) {
      [null, '::before', '::after'].forEach(function (p) {
        var f = getComputedStyle(e, p).filter;
        if (f && f !== 'none') blurred.push((e.getAttribute('class') || e.tagName) + (p || ''));
      });
    });
    var endless = document.getAnimations().filter(function (a) {
      return a.animationName && a.animationName.indexOf('zavl-') === 0 &&
        a.effect.getTiming().iterations === Infinity;
    });
    return {
      blurred: blurred,
      endless: endless.length,
      running: endless.filter(function (a) { return a.playState === 'running'; }).length
    };
  })())JS");
  // The script collected each part and its ::before and ::after with a filter, and the endless
  // zavl- animations with their play state.
  ASSERT_TRUE(motion) << motion.error();
  EXPECT_EQ((*motion)["blurred"], Json::array());
  EXPECT_EQ((*motion)["endless"], 6) << "field, its second body, three rings and the light";
  // They exist but none is in the running state: something other than the engine has to move them
  // on.
  EXPECT_EQ((*motion)["running"], 0) << "an endless motion runs on the engine's own clock";
  // Samples the light's computed transform on each frame for one second. Equal values share a key
  // in `seen`, so the number of keys is the number of different places. The result stays null
  // until the second is over.
  ASSERT_TRUE(d.eval(R"JS((function () {
    var light = document.querySelector('#bootLoader .zavl-line > i');
    var seen = {}, frames = 0, start = performance.now();
    window.__lightPlaces = null;
    function look() {
      frames += 1;
      seen[getComputedStyle(light).transform] = true;
      if (performance.now() - start < 1000) return requestAnimationFrame(look);
      window.__lightPlaces = { places: Object.keys(seen).length, frames: frames };
    }
    requestAnimationFrame(look);
    return true;
  })())JS"));
  Json places = d.until(nullptr, "window.__lightPlaces !== null", true, 5s);
  ASSERT_EQ(places, true);
  auto light = d.eval("window.__lightPlaces");
  ASSERT_TRUE(light) << light.error();
  // At least 4 places proves that the light moves. At most 13 proves that it doesn't step on every
  // frame, which at sixty frames a second would give about sixty.
  EXPECT_GE((*light)["places"].get<int>(), 4) << light->dump();
  EXPECT_LE((*light)["places"].get<int>(), 13) << light->dump();

  // The loader's interface, on extra hosts that leave the footer alone.
  auto api = d.eval(R"JS((function () {
    var L = window.ZAVLoader, r = {};
    r.noHost = L.mount('#no-such-host', {}) === null;
    var host = document.createElement('div');
    host.setAttribute('data-zav-loader', '');
    host.setAttribute('data-small', '');
    host.setAttribute('data-say', 'Abriendo');
    host.setAttribute('data-say2', 'Opening');
    host.setAttribute('data-mark', 'media/no-such-mark.png');
    document.body.appendChild(host);
    L.auto();
    L.auto();
    r.mountedOnce = host.children.length === 1 && host.dataset.zavLoaderMounted === '1';
    r.small = host.firstChild.classList.contains('zavl-sm');
    r.label = host.firstChild.getAttribute('aria-label');
    r.say = host.querySelector('.zavl-say').textContent;
    r.secondIds = !!document.getElementById('zavlGrad2-a') && !!document.getElementById('zavlGrad2-b');
    var markup = L.html({ say: 'A' });
    r.htmlIds = markup.indexOf('zavlGrad3-a') > 0 && markup.indexOf('zavl-say') > 0;
    r.built = L.build({}).parentNode === null;
    L.dismiss(null);
    L.dismiss(document.createElement('div'));
    var faded = L.mount(document.body, {});
    L.dismiss(faded);
    r.fading = faded.classList.contains('zavl-out');
    // A node whose fade never reports its end goes after 700 ms.
    var stuck = L.mount(document.body, {});
    stuck.style.transition = 'none';
    L.dismiss(stuck);
    // Timers fire in the order they fall due, so this one sees the node
    // before the 700 ms fallback has run, however slow the machine.
    setTimeout(function () { window.__stuckAt600 = stuck.parentNode !== null; }, 600);
    window.__faded = faded;
    window.__stuck = stuck;
    window.__autoHost = host;
    return r;
  })())JS");
  ASSERT_TRUE(api) << api.error();
  // The caption's two languages read as one word because textContent joins them without a space.
  // The id checks rely on the order of calls in the script: the page's own loader has number 1,
  // the auto-mounted host 2 and the html() markup 3, so a failed mount and a repeated auto() must
  // not use up a number.
  EXPECT_EQ(*api, (Json{{"noHost", true},
                        {"mountedOnce", true},
                        {"small", true},
                        {"label", "Abriendo"},
                        {"say", "AbriendoOpening"},
                        {"secondIds", true},
                        {"htmlIds", true},
                        {"built", true},
                        {"fading", true}}));
  // The node has no transition, so no end of a fade is ever reported. At 600 ms it must still be
  // attached, as only the 700 ms fallback removes it.
  EXPECT_EQ(d.until(nullptr, "window.__stuckAt600", true, 3s), true)
      << "the stuck node went before its 700 ms";
  EXPECT_EQ(
      d.until(nullptr, "window.__faded.parentNode === null && window.__stuck.parentNode === null",
              true, 3s),
      true);
  // A mark that cannot load is hidden, never a broken image.
  EXPECT_EQ(d.until(nullptr, "window.__autoHost.querySelector('img.zavl-mark').style.display",
                    "none", 3s),
            "none");

  // Waiting: the hint and Restart, nothing else; a repeat changes nothing.
  auto waiting = [&] { d.emit("cockpit-waiting", nullptr); };
  // The event may be sent several times before the state matches, which is how a repeated wait is
  // covered. The texts stay those of the loading page.
  EXPECT_EQ(d.until(waiting, kState, state(kLoadEn, kLoadEs, "", false, true, true)),
            state(kLoadEn, kLoadEs, "", false, true, true));

  // One event and the complete footer expected after it.
  struct Step {
    const char* what;
    const char* event;
    Json payload;
    Json want;
  };
  // The order matters, since a row may expect what an earlier one left: "checking" only hides the
  // card, so the restarting texts and 100% remain. While downloading, pct 0 and 1 both give 2%, 40
  // gives 40%, 250 stops at 100%, and null or a missing pct gives 8%. Restarting shows 100%
  // whatever pct says, as with 37, and failed shows 0%. A download also hides the hint and
  // Restart, while a failure or "none" leaves them as they were.
  const Step steps[] = {
      {"download starts",
       "zav-update",
       {{"stage", "downloading"}, {"version", "0.1.90"}, {"pct", 0}},
       state(downloading_en("0.1.90"), downloading_es("0.1.90"), "2%", true, false, false)},
      {"progress",
       "zav-update",
       {{"stage", "downloading"}, {"version", "0.1.90"}, {"pct", 40}},
       state(downloading_en("0.1.90"), downloading_es("0.1.90"), "40%", true, false, false)},
      {"progress beyond 100",
       "zav-update",
       {{"stage", "downloading"}, {"version", nullptr}, {"pct", 250}},
       state(downloading_en("the newest version"), downloading_es("la versión más nueva"), "100%",
             true, false, false)},
      {"unknown size",
       "zav-update",
       {{"stage", "downloading"}, {"version", "0.1.90"}, {"pct", nullptr}},
       state(downloading_en("0.1.90"), downloading_es("0.1.90"), "8%", true, false, false)},
      {"no pct, empty version",
       "zav-update",
       {{"stage", "downloading"}, {"version", ""}},
       state(downloading_en("the newest version"), downloading_es("la versión más nueva"), "8%",
             true, false, false)},
      {"restarting",
       "zav-update",
       {{"stage", "restarting"}, {"version", "0.1.90"}, {"pct", 37}},
       state("Update installed. Opening the new version 0.1.90.",
             "Actualización instalada. Abriendo la versión nueva 0.1.90.", "100%", true, false,
             false)},
      {"restarting without version",
       "zav-update",
       {{"stage", "restarting"}, {"version", nullptr}, {"pct", 100}},
       state("Update installed. Opening the new version.",
             "Actualización instalada. Abriendo la versión nueva.", "100%", true, false, false)},
      {"checking hides the card",
       "zav-update",
       {{"stage", "checking"}, {"version", nullptr}, {"pct", nullptr}},
       state("Update installed. Opening the new version.",
             "Actualización instalada. Abriendo la versión nueva.", "100%", false, false, false)},
      {"failed",
       "zav-update",
       {{"stage", "failed"}, {"reason", "check"}, {"version", "0.1.89"}, {"pct", nullptr}},
       state(failed_en("0.1.89"), failed_es("0.1.89"), "0%", true, false, false)},
      {"waiting under a failure notice", "cockpit-waiting", nullptr,
       state(failed_en("0.1.89"), failed_es("0.1.89"), "0%", true, true, true)},
      {"failed without version",
       "zav-update",
       {{"stage", "failed"}, {"reason", "install"}, {"pct", nullptr}},
       state(failed_en("the version you already had"), failed_es("la versión que ya tenías"), "0%",
             true, true, true)},
      {"none hides the card",
       "zav-update",
       {{"stage", "none"}},
       state(failed_en("the version you already had"), failed_es("la versión que ya tenías"), "0%",
             false, true, true)},
      {"failed again",
       "zav-update",
       {{"stage", "failed"}, {"version", "0.1.89"}},
       state(failed_en("0.1.89"), failed_es("0.1.89"), "0%", true, true, true)},
      {"no payload hides the card", "zav-update", nullptr,
       state(failed_en("0.1.89"), failed_es("0.1.89"), "0%", false, true, true)},
      {"a download hides the hint",
       "zav-update",
       {{"stage", "downloading"}, {"version", "0.1.91"}, {"pct", 1}},
       state(downloading_en("0.1.91"), downloading_es("0.1.91"), "2%", true, false, false)},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // `s` is captured by reference, which holds because until() has finished with the lambda
    // before the loop moves on.
    auto act = [&] { d.emit(s.event, s.payload); };
    EXPECT_EQ(d.until(act, kState, s.want), s.want);
  }

  // Restart, shown again by a later wait, asks for a relaunch.
  EXPECT_EQ(d.until(waiting, "document.getElementById('restart').classList.contains('show')", true),
            true);
  // Clicked once through eval and not through until(), because every click would add another
  // reload and exactly one is expected below.
  ASSERT_TRUE(d.eval("document.getElementById('restart').click(); true"));
  // The outcome of the wait isn't looked at here; if nothing came, the size check below fails. The
  // lock is taken anew for each look, so the command handler can get in between.
  test_support::eventually(
      [&] {
        std::lock_guard lk(calls.mu);
        return !calls.reloads.empty();
      },
      5s, 20ms);
  {
    std::lock_guard lk(calls.mu);
    // An ASSERT, because the lines below index the first entry.
    ASSERT_EQ(calls.reloads.size(), 1u);
    EXPECT_EQ(calls.reloads[0].args, (Json{{"target", "relaunch"}}));
    // The labels are those given in setup, and the origin is local because the page is served from
    // the app's own assets.
    EXPECT_EQ(calls.reloads[0].caller.webview, "cockpit");
    EXPECT_EQ(calls.reloads[0].caller.window, "main");
    EXPECT_TRUE(calls.reloads[0].caller.origin.local);
  }

  // A command outside the splash's grants is refused in the page.
  ASSERT_TRUE(
      d.eval("window.__refused = null; __SHELL__.core.invoke('window:close', {})"
             ".then(function () { window.__refused = 'resolved'; },"
             "      function (e) { window.__refused = String(e); }); true"));
  // Both outcomes are written down, so a command that got through would show as "resolved" instead
  // of the refusal text.
  EXPECT_EQ(d.until(nullptr, "window.__refused", Json(fw::not_allowed_text("window:close"))),
            Json(fw::not_allowed_text("window:close")));
}

// Private HOME and XDG folders, so the web process writes nothing of the user's.
std::filesystem::path private_folders() {
  // A random name keeps runs at the same time out of each other's folder.
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() / ("zav-splash-" + std::to_string(rd()));
  test_support::apply_private_env(dir);
  return dir;
}

// Builds the app from the real context but answers reload_app itself, so the click is recorded and
// nothing restarts. The GTK loop holds this thread until the worker has gone through the scenario
// and calls exit.
TEST(Splash, HintUpdateCardAndRestart) {
  // Must come first: the environment has to point at the private folders before the app and its
  // web process start.
  const auto home = private_folders();
  auto ctx = context::build_context(zav_ui_files());
  ASSERT_TRUE(ctx) << ctx.error();

  // `calls` and `worker` are declared before the loop runs and are captured by reference, so they
  // must stay alive until the join below.
  Calls calls;
  std::thread worker;
  fw::AppSpec spec;
  spec.info = {ctx->config.product_name, ctx->config.version, ctx->config.identifier};
  spec.grants = ctx->grants;
  spec.assets = ctx->assets;
  spec.commands = [&calls](fw::App&, fw::Invoke& call) {
    if (call.command != "reload_app") return false;
    {
      // The lock covers only the append and is released before the reply goes out.
      std::lock_guard lk(calls.mu);
      calls.reloads.push_back({call.args, call.caller});
    }
    call.reply.resolve(nullptr);
    return true;
  };
  spec.setup = [&worker, &calls](fw::App& app) -> fw::Status {
    auto w = app.create_window({.label = "main", .title = "splash", .width = 1200, .height = 800});
    if (!w) return fw::err(w.error());
    // "cockpit" is the label that Driver looks up. The view starts 28 below the window's top, and
    // 28 + 772 fills the height of 800 exactly.
    auto v = (*w)->add_webview({.label = "cockpit",
                                .url = fw::local_url("connecting.html"),
                                .bounds = {0, 28, 1200, 772}});
    if (!v) return fw::err(v.error());
    // Started only once the window and view exist, and on its own thread because the scenario
    // blocks while the main loop has to keep answering it.
    worker = std::thread([app = app.shared_from_this(), &calls] {
      Driver d(app);
      scenario(d, calls);
      // Reached also when an ASSERT cut the scenario short, so the loop ends and the test can't
      // hang on a failed check.
      app->exit(0);
    });
    return {};
  };
  auto run = fw::gtk::run(std::move(spec));
  // If setup failed early there is no thread to join. A started one must be joined, as destroying
  // a joinable std::thread terminates the program.
  if (worker.joinable()) worker.join();
  std::error_code ec;
  // Comes after the join and before the ASSERT, which would return and leave the folder behind.
  // With an error code, a failed removal doesn't throw and doesn't fail the test.
  std::filesystem::remove_all(home, ec);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(*run, 0);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
