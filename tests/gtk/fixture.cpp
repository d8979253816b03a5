/*
 * Builds a GtkApp for each test, serves it a small set of in-memory pages and records what those
 * pages ask of it. SetUp makes a temporary folder, base_spec ties assets, grants, folder and
 * callbacks together, and start creates the app from that. The callbacks append to the fixture's
 * own records, and tests read those after pumping the main loop. Every wait goes through
 * wait_until, so page replies and events are handled inside the waits, on the test's own thread.
 * TearDown shuts the app down before the folder is removed.
 */
#include "fixture.h"

#include "framework/gtk/gtk_app.h"
#include "framework/protocol.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <thread>

namespace fw::gtk::test {
namespace {

// The map is static because test_assets takes raw pointers into its keys and texts; a map built
// per call would leave them dangling.
const std::map<std::string, std::string>& asset_texts() {
  static const std::map<std::string, std::string> files = {
      {"index.html",
       "<!doctype html><meta charset=\"utf-8\"><title>local</title><p>local page</p>"},
      {"frames.html",
       "<!doctype html><meta charset=\"utf-8\"><title>frames</title>"
       "<iframe id=\"f\" src=\"child.html\"></iframe>"},
      {"child.html", "<!doctype html><meta charset=\"utf-8\"><p>child</p>"},
      {"style.css", "p { color: red }"},
      {"dir/deep page.html", "<!doctype html><title>deep</title>"},
      {"links.html",
       "<!doctype html><meta charset=\"utf-8\"><title>links</title>"
       "<a id=\"l\" href=\"index.html\">index</a>"},
      // Tells the page that runs it that it ran.
      {"tattle.js", "if (window.heard) window.heard.push('ran ' + document.currentScript.src);"},
      // Tells the page that framed or opened it that it was shown.
      {"tattle.html",
       "<!doctype html><meta charset=\"utf-8\"><title>tattle</title><script>"
       "for (const w of [window.parent, window.opener])"
       "  if (w && w !== window) w.postMessage('shown ' + location.href, '*');"
       "</script>"},
  };
  return files;
}

Json origin_json(const CallerOrigin& o) {
  return Json{
      {"local", o.local}, {"scheme", o.scheme}, {"host", o.host}, {"port", o.port}, {"url", o.url}};
}

// Gives each listed command two grants, one for local pages and one for loopback http pages on any
// port, both for all windows. test:local_only gets just the local one, so a loopback page calling
// it has no matching grant here.
std::shared_ptr<const GrantTable> test_grants() {
  auto grants = std::make_shared<GrantTable>();
  auto remote = OriginPattern::compile("http://127.0.0.1:*");
  for (const char* cmd :
       {"test:echo", "test:fail", "test:report", "test:later", "test:drop", "test:close_me",
        "test:throw", "test:nope", protocol::kListen, protocol::kUnlisten}) {
    CommandGrant local;
    local.local = true;
    local.windows = {"*"};
    grants->add(cmd, local);
    CommandGrant r;
    r.remote = *remote;
    r.windows = {"*"};
    grants->add(cmd, r);
  }
  CommandGrant local_only;
  local_only.local = true;
  local_only.windows = {"*"};
  grants->add("test:local_only", local_only);
  return grants;
}

}  // namespace

std::shared_ptr<const Assets> test_assets() {
  // Built once and kept for the whole process, since the span handed to Assets refers to this
  // vector's elements and does not own them.
  static const std::vector<EmbeddedFile> table = [] {
    std::vector<EmbeddedFile> t;
    for (const auto& [path, text] : asset_texts())
      t.push_back({path.c_str(), reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    return t;
  }();
  return std::make_shared<const Assets>(std::span<const EmbeddedFile>(table));
}

std::string js_string(const std::string& text) { return dump_json(Json(text)); }

void GtkTest::SetUp() {
  // GTK is initialised once per process and the result kept, so without a display each later test
  // also stops at the assertion below.
  static bool gtk_ok = gtk_init_check(nullptr, nullptr);
  ASSERT_TRUE(gtk_ok) << "no display";
  GError* error = nullptr;
  char* dir = g_dir_make_tmp("zav-gtk-test-XXXXXX", &error);
  ASSERT_NE(dir, nullptr) << (error ? error->message : "");
  data_dir_ = dir;
  g_free(dir);
}

void GtkTest::TearDown() {
  if (app_) {
    app_->shutdown();
    app_.reset();
  }
  // Let the last destruction finish before the folder goes.
  for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  std::error_code ec;
  // The path is still empty when SetUp stopped early. Passing ec makes a failed removal return
  // quietly instead of throwing out of TearDown.
  if (!data_dir_.empty()) std::filesystem::remove_all(data_dir_, ec);
}

AppSpec GtkTest::base_spec() {
  AppSpec spec;
  spec.info = {"Zav Test", "1.2.3", "test.zav.desktop"};
  spec.assets = test_assets();
  spec.grants = test_grants();
  spec.data_dir = data_dir_ + "/web";
  // The handler captures the fixture, so the app must not run it after the fixture is gone. Each
  // call is recorded before anything handles it, then extra_command_ gets first refusal, which
  // lets a test replace a built-in command.
  spec.commands = [this](App& app, Invoke& call) -> bool {
    calls_.push_back({call.command, call.args, call.caller});
    if (extra_command_ && extra_command_(app, call)) return true;
    const std::string& c = call.command;
    if (c == "test:echo") {
      call.reply.resolve(Json{{"args", call.args},
                              {"window", call.caller.window},
                              {"webview", call.caller.webview},
                              {"origin", origin_json(call.caller.origin)}});
      return true;
    }
    if (c == "test:local_only") {
      call.reply.resolve(true);
      return true;
    }
    if (c == "test:fail") {
      // Arguments of {"reason": "x"} reject with "x"; an object without a reason, or a non-object,
      // rejects with "failed". The is_object check comes first because value() throws on other
      // JSON types.
      call.reply.reject(call.args.is_object() ? call.args.value("reason", Json("failed"))
                                              : Json("failed"));
      return true;
    }
    if (c == "test:report") {
      if (!call.args.is_object() || !call.args.contains("key") || !call.args["key"].is_string()) {
        call.reply.reject("test:report needs a key");
        return true;
      }
      // A repeated key overwrites the earlier report, and a missing value is stored as null.
      reports_[call.args["key"].get<std::string>()] = call.args.value("value", Json(nullptr));
      call.reply.resolve(true);
      return true;
    }
    if (c == "test:later") {
      // Answered from another thread, as a blocking command would be.
      std::thread([reply = std::move(call.reply)]() mutable {
        std::this_thread::sleep_for(20ms);
        reply.resolve("later");
      }).detach();
      return true;
    }
    if (c == "test:drop") return true;  // the Reply dies unanswered
    if (c == "test:throw") throw std::runtime_error("the body broke");
    if (c == "test:close_me") {
      // The calling view is closed before the reply is resolved, so the answer is sent to a view
      // already told to close.
      if (auto v = app.webview(call.caller.webview)) (void)v->close();
      call.reply.resolve("closed");
      return true;
    }
    // False marks the command as not handled here; test:nope is granted yet ends up on this line
    // unless extra_command_ takes it.
    return false;
  };
  spec.window_events = [this](App&, Window& w, const WindowEvent& ev) {
    window_events_.emplace_back(w.label(), ev);
  };
  spec.menu = [this](App&, const std::string& id) { menu_picks_.push_back(id); };
  return spec;
}

void GtkTest::start(AppSpec spec) {
  auto made = GtkApp::create(std::move(spec));
  ASSERT_TRUE(made) << made.error();
  app_ = *made;
  app_->set_web_process_handler([](Webview& v, const std::string& reason) {
    ADD_FAILURE() << "the web process of " << v.label() << " ended: " << reason;
  });
}

bool GtkTest::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // A periodic wake-up, so a blocking iteration never outlives the deadline.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = false;
  // The predicate is tested before the clock, so a condition that already holds returns without
  // pumping, and one that becomes true during the last iteration still counts.
  while (!(held = pred()) && std::chrono::steady_clock::now() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return held;
}

void GtkTest::pump_for(std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  // The extra second keeps wait_until's own deadline from ending the wait first: for 20 ms, the
  // predicate turns true at 20 ms and the deadline lies at 1020 ms.
  wait_until([&] { return std::chrono::steady_clock::now() >= end; }, d + 1s);
}

std::shared_ptr<Window> GtkTest::window(const std::string& label, double w, double h,
                                        bool visible) {
  WindowOptions o;
  o.label = label;
  o.title = "test " + label;
  o.width = w;
  o.height = h;
  o.visible = visible;
  auto made = app_->create_window(o);
  EXPECT_TRUE(made) << made.error();
  return made ? *made : nullptr;
}

std::shared_ptr<Webview> GtkTest::view(Window& w, const std::string& label, const std::string& url,
                                       Rect bounds) {
  WebviewOptions o;
  o.label = label;
  o.url = url;
  o.bounds = bounds;
  return view(w, std::move(o));
}

std::shared_ptr<Webview> GtkTest::view(Window& w, WebviewOptions opts) {
  auto made = w.add_webview(std::move(opts));
  EXPECT_TRUE(made) << made.error();
  return made ? *made : nullptr;
}

Result<Json> GtkTest::eval(Webview& v, const std::string& script,
                           std::chrono::milliseconds timeout) {
  // The slot is shared with the callback, so a result arriving after the time-out is written to
  // live memory and not to a stack frame that has gone.
  auto slot = std::make_shared<std::optional<Result<Json>>>();
  v.eval_with_result(script, [slot](Result<Json> r) { slot->emplace(std::move(r)); });
  if (!wait_until([&] { return slot->has_value(); }, timeout)) return err("eval timed out");
  return std::move(**slot);
}

bool GtkTest::wait_true(Webview& v, const std::string& expr, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The double negation turns any truthy value into true. A failed evaluation counts as not yet
    // true and is retried. Each try may take 5 s whatever time remains, so with a 15 s timeout a
    // try begun at 14 s can end at 19 s.
    auto r = eval(v, "!!(" + expr + ")", 5s);
    if (r && *r == Json(true)) return true;
    pump_for(20ms);
  }
  return false;
}

Json GtkTest::wait_report(const std::string& key, std::chrono::milliseconds timeout) {
  // The report stays in the map after it is read, so a second wait on the same key returns the
  // stored value at once.
  if (!wait_until([&] { return reports_.count(key) > 0; }, timeout)) return Json();
  return reports_[key];
}

}  // namespace fw::gtk::test
