// Webviews on real WebKitGTK: geometry in the GtkLayout, evaluation, the
// local scheme, navigation and page-load callbacks, new windows, downloads.

#include "fixture.h"
#include "support/big_allocations.h"
#include "support/files.h"
#include "test_server.h"

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>

// WebKit builds a new UTF-8 copy of a request's whole address at each ask:
// the shell's asks are counted, then passed on.
namespace {
std::atomic<std::size_t> address_asks{0};
}  // namespace
extern "C" const gchar* webkit_uri_request_get_uri(WebKitURIRequest* request) {
  using Ask = const gchar* (*)(WebKitURIRequest*);
  static const auto webkit = reinterpret_cast<Ask>(dlsym(RTLD_NEXT, "webkit_uri_request_get_uri"));
  ++address_asks;
  return webkit(request);
}

namespace fw::gtk::test {
namespace {

class WebviewTest : public GtkTest {};

TEST_F(WebviewTest, EvalWithResultGivesValuesAndErrors) {
  start();
  auto w = window();
  auto v = view(*w, "cockpit", local_url("index.html"));
  ASSERT_TRUE(wait_loaded(*v));
  struct Case {
    const char* script;
    Json value;
  };
  const Case cases[] = {
      {"1 + 1", 2},
      {"({a: [1, 'x'], b: null})", {{"a", {1, "x"}}, {"b", nullptr}}},
      {"undefined", nullptr},
      {"'a\\u2028</script>\"'", "a\u2028</script>\""},
      {"document.title", "local"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto r = eval(*v, c.script);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.value);
  }
  auto thrown = eval(*v, "throw new Error('boom')");
  ASSERT_FALSE(thrown);
  EXPECT_NE(thrown.error().find("boom"), std::string::npos) << thrown.error();
  auto syntax = eval(*v, "(((");
  EXPECT_FALSE(syntax);
  // Fire-and-forget runs in the same page world.
  ASSERT_TRUE(v->eval("window.fired = 'yes'"));
  EXPECT_TRUE(wait_true(*v, "window.fired === 'yes'"));
}

TEST_F(WebviewTest, GeometryZoomAndVisibilityReachGtk) {
  start();
  auto w = window("main", 800, 600);
  auto v = view(*w, "cockpit", local_url("index.html"), {0, 0, 400, 300});
  ASSERT_TRUE(wait_loaded(*v));
  GtkWidget* widget = GTK_WIDGET(native_view(*v));
  ASSERT_NE(widget, nullptr);

  ASSERT_TRUE(v->set_bounds({10, 20, 300, 200}));
  ASSERT_TRUE(wait_until([&] {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    return a.x == 10 && a.y == 20 && a.width == 300 && a.height == 200;
  })) << "the view was not laid out at its bounds";
  EXPECT_EQ(v->bounds().value_or({}), (Rect{10, 20, 300, 200}));

  ASSERT_TRUE(v->set_zoom(1.5));
  EXPECT_DOUBLE_EQ(v->zoom(), 1.5);
  // The page sees the zoom: 300 px of view are 200 CSS px.
  EXPECT_TRUE(wait_true(*v, "window.innerWidth === 200"));

  ASSERT_TRUE(v->hide());
  EXPECT_FALSE(v->visible());
  EXPECT_FALSE(gtk_widget_get_visible(widget));
  ASSERT_TRUE(v->show());
  EXPECT_TRUE(gtk_widget_get_visible(widget));

  struct Bad {
    Rect r;
  };
  for (const auto& b :
       {Bad{{0, 0, -1, 10}}, Bad{{0, 0, 10, std::nan("")}}, Bad{{INFINITY, 0, 10, 10}}}) {
    EXPECT_FALSE(v->set_bounds(b.r));
  }
  EXPECT_FALSE(v->set_zoom(0));
  EXPECT_FALSE(v->set_zoom(std::nan("")));
  EXPECT_EQ(v->bounds().value_or({}), (Rect{10, 20, 300, 200}));
}

// The text scale is the zoom WebKitGTK itself adds for the desktop's font
// resolution, on top of the zoom level it reports: the page's own width
// says so. A change of the resolution (as the desktop's settings daemon
// makes it) is followed, and the window tells of it.
TEST_F(WebviewTest, TheTextScaleIsTheZoomTheEngineAddsForTheFontResolution) {
  start();
  auto w = window("main", 800, 600);
  auto v = view(*w, "cockpit", local_url("index.html"), {0, 0, 300, 200});
  ASSERT_TRUE(wait_loaded(*v));
  ASSERT_TRUE(wait_true(*v, "window.innerWidth === 300"));
  EXPECT_DOUBLE_EQ(v->text_scale(), 1.0);

  GtkSettings* settings = gtk_settings_get_default();
  int dpi = 0;
  g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  g_object_set(settings, "gtk-xft-dpi", 144 * 1024, nullptr);  // 144 dpi, 1.5 x 96
  EXPECT_DOUBLE_EQ(v->text_scale(), 1.5);
  EXPECT_DOUBLE_EQ(v->zoom(), 1.0) << "the engine's zoom level leaves it out";
  // 300 points of view are 200 CSS pixels, then 160 with a zoom of 1.25.
  EXPECT_TRUE(wait_true(*v, "window.innerWidth === 200"));
  ASSERT_TRUE(v->set_zoom(1.25));
  EXPECT_DOUBLE_EQ(v->css_scale(), 1.875);
  EXPECT_TRUE(wait_true(*v, "window.innerWidth === 160"));
  EXPECT_TRUE(wait_until([&] {
    for (const auto& [label, ev] : window_events_)
      if (label == "main" && ev.kind == WindowEvent::Kind::TextScaleChanged) return true;
    return false;
  })) << "the window did not tell of the change";
  g_object_set(settings, "gtk-xft-dpi", dpi, nullptr);
  EXPECT_DOUBLE_EQ(v->text_scale(), dpi / 1024.0 / 96.0);
}

TEST_F(WebviewTest, ViewParkedOutsideLeavesTheWindowAlone) {
  start();
  auto w = window("main", 640, 480);
  ASSERT_TRUE(wait_until([&] { return w->inner_size().value_or({}) == PhysicalSize{640, 480}; }));
  auto v = view(*w, "parked", local_url("index.html"), {640 + 32, 0, 500, 900});
  ASSERT_TRUE(wait_loaded(*v));
  pump_for(200ms);
  EXPECT_EQ(w->inner_size().value_or({}), (PhysicalSize{640, 480}));
  // The window can still shrink below the parked view's far edge.
  ASSERT_TRUE(w->set_inner_size(500, 400));
  EXPECT_TRUE(wait_until([&] { return w->inner_size().value_or({}) == PhysicalSize{500, 400}; }));
  // The parked page still runs its timers.
  ASSERT_TRUE(v->eval("window.ticks = 0; setInterval(() => ticks++, 10)"));
  EXPECT_TRUE(wait_true(*v, "window.ticks > 3"));
}

TEST_F(WebviewTest, LocalSchemeServesAssetsWithTypesAndRefusesTheRest) {
  start();
  auto w = window();
  auto v = view(*w, "cockpit", local_url("index.html"));
  ASSERT_TRUE(wait_loaded(*v));
  auto page = eval(*v, "[document.contentType, document.characterSet]");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(*page, (Json{"text/html", "UTF-8"}));

  ASSERT_TRUE(v->eval(R"(
    window.fetched = {};
    for (const p of ['style.css', 'missing.html', 'dir/deep%20page.html', '']) {
      fetch('zav://localhost/' + p)
        .then(r => r.text().then(t => { fetched[p] = {status: r.status,
                                                      type: r.headers.get('content-type'),
                                                      size: t.length}; }))
        .catch(e => { fetched[p] = {error: String(e)}; });
    }
  )"));
  ASSERT_TRUE(wait_true(*v, "Object.keys(window.fetched).length === 4"));
  auto got = eval(*v, "fetched");
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)["style.css"]["status"], 200);
  EXPECT_EQ((*got)["style.css"]["type"], "text/css; charset=utf-8");
  EXPECT_EQ((*got)["style.css"]["size"], 16);
  EXPECT_EQ((*got)["missing.html"]["status"], 404);
  EXPECT_EQ((*got)["dir/deep%20page.html"]["status"], 200);
  EXPECT_EQ((*got)[""]["status"], 404);
  // Only the host "localhost" serves.
  auto elsewhere = view(*w, "elsewhere", "zav://elsewhere/index.html", {0, 300, 400, 300});
  EXPECT_TRUE(wait_true(*elsewhere, "document.body && document.body.innerText === 'not found'"));
}

// A page's link to a page-sized data: address (a download it builds itself)
// reaches the navigation handler as WebKit's own text, asked of WebKit once:
// the main thread allocates nothing of its size before the handler has
// judged it.
TEST_F(WebviewTest, APageSizedAddressReachesTheNavigationHandlerUncopied) {
  TestServer server;
  ASSERT_TRUE(server.ok());
  server.page("/a.html", "<!doctype html>a");
  start();
  auto w = window();
  constexpr std::size_t kBody = 8u << 20;
  const std::string head = "data:application/pdf;base64,";
  std::size_t baseline = 0, asks_before = 0;
  std::optional<std::size_t> seen_size;
  std::size_t copies = 0, asks = 0;
  WebviewOptions o;
  o.label = "carrier_x";
  o.url = server.url("/a.html");
  o.bounds = {0, 0, 400, 300};
  o.on_navigation = [&](Webview&, const NavigationRequest& req) {
    if (!req.url.starts_with("data:")) return true;
    copies = test_support::big_allocations_here() - baseline;
    asks = address_asks - asks_before;
    seen_size = req.url.size();
    return false;
  };
  auto v = view(*w, o);
  ASSERT_TRUE(wait_loaded(*v));
  baseline = test_support::big_allocations_here();
  asks_before = address_asks;
  ASSERT_TRUE(
      v->eval("const a = document.createElement('a'); a.download = 'q.pdf';"
              "a.href = '" +
              head + "' + 'A'.repeat(" + std::to_string(kBody) +
              "); document.body.appendChild(a); a.click();"));
  ASSERT_TRUE(wait_until([&] { return seen_size.has_value(); }));
  EXPECT_EQ(*seen_size, head.size() + kBody);
  EXPECT_EQ(copies, 0u) << "the address was copied before the handler";
  EXPECT_EQ(asks, 1u) << "WebKit was asked for the whole address more than once";
}

TEST_F(WebviewTest, PageLoadStagesAndNavigationRefusal) {
  TestServer server;
  ASSERT_TRUE(server.ok());
  server.page("/a.html", "<!doctype html><a id=l href=\"/blocked.html\">x</a>");
  server.page("/blocked.html", "<!doctype html>blocked");
  start();
  auto w = window();
  std::vector<std::pair<PageLoadStage, std::string>> stages;
  // The address is the handler's for its call only: kept as a copy.
  struct Asked {
    std::string url;
    NavigationType type;
  };
  std::vector<Asked> asked;
  WebviewOptions o;
  o.label = "carrier_x";
  o.url = server.url("/a.html");
  o.bounds = {0, 0, 400, 300};
  o.on_page_load = [&](Webview&, const PageLoadEvent& ev) {
    stages.emplace_back(ev.stage, ev.stage == PageLoadStage::Failed ? ev.error : ev.url);
  };
  o.on_navigation = [&](Webview&, const NavigationRequest& req) {
    asked.push_back({std::string(req.url), req.type});
    return req.url.find("blocked") == std::string::npos;
  };
  auto v = view(*w, o);
  ASSERT_TRUE(wait_until(
      [&] { return !stages.empty() && stages.back().first == PageLoadStage::Finished; }));
  using S = PageLoadStage;
  ASSERT_EQ(stages.size(), 3u);
  EXPECT_EQ(stages[0].first, S::Started);
  EXPECT_EQ(stages[1], std::make_pair(S::Committed, server.url("/a.html")));
  EXPECT_EQ(stages[2], std::make_pair(S::Finished, server.url("/a.html")));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].url, server.url("/a.html"));

  // A refused navigation never reaches the server and leaves the page where it is.
  ASSERT_TRUE(v->eval("document.getElementById('l').click()"));
  ASSERT_TRUE(wait_until([&] { return asked.size() >= 2; }));
  EXPECT_EQ(asked.back().url, server.url("/blocked.html"));
  EXPECT_EQ(asked.back().type, NavigationType::Link);
  pump_for(300ms);
  EXPECT_EQ(server.hits("/blocked.html"), 0);
  EXPECT_EQ(v->url(), server.url("/a.html"));

  // A load that fails reports Failed and no Finished after it.
  stages.clear();
  auto gone = std::make_unique<TestServer>();
  const std::string dead = gone->url("/x.html");
  gone.reset();  // nothing listens there any more
  ASSERT_TRUE(v->load(dead));
  ASSERT_TRUE(
      wait_until([&] { return !stages.empty() && stages.back().first == PageLoadStage::Failed; }));
  pump_for(300ms);
  EXPECT_EQ(stages.front().first, S::Started);
  EXPECT_EQ(stages.back().first, S::Failed);
  EXPECT_FALSE(stages.back().second.empty());
}

// The commit tells the main document's HTTP status, the final answer's
// after a redirect, so that an error page can be told from the page asked
// for; a local page has none, whatever its scheme's handler answered.
TEST_F(WebviewTest, ACommitCarriesTheStatusOfTheMainDocumentsFinalAnswer) {
  TestServer server;
  ASSERT_TRUE(server.ok());
  server.page("/ok.html", "<!doctype html>ok");
  server.serve("/busy.html", Response{"<!doctype html>busy", "text/html", {}, 503});
  server.serve("/gone.html", Response{"<!doctype html>gone", "text/html", {}, 404});
  server.serve("/moved", Response{"", "text/html", {{"Location", "/busy.html"}}, 302});
  start();
  auto w = window();
  std::vector<PageLoadEvent> loads;
  WebviewOptions o;
  o.label = "cockpit";
  o.url = local_url("index.html");
  o.bounds = {0, 0, 400, 300};
  o.on_page_load = [&](Webview&, const PageLoadEvent& ev) { loads.push_back(ev); };
  auto v = view(*w, o);
  ASSERT_TRUE(wait_loaded(*v));
  const struct {
    std::string url;
    int status;
  } rows[] = {{server.url("/ok.html"), 200},   {server.url("/busy.html"), 503},
              {server.url("/gone.html"), 404}, {server.url("/moved"), 503},
              {local_url("missing.html"), 0},  {local_url("index.html"), 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    loads.clear();
    ASSERT_TRUE(v->load(row.url));
    ASSERT_TRUE(wait_until(
        [&] { return !loads.empty() && loads.back().stage == PageLoadStage::Finished; }));
    auto committed = std::find_if(loads.begin(), loads.end(), [](const PageLoadEvent& ev) {
      return ev.stage == PageLoadStage::Committed;
    });
    ASSERT_NE(committed, loads.end());
    EXPECT_EQ(committed->http_status, row.status);
    EXPECT_EQ(loads.back().http_status, row.status);
  }
}

// The shell's own pages are the shell's to show: a web page can neither
// send its view there, nor frame or open one, nor go back to one; the
// shell's own loads still show them, and their own links work.
TEST_F(WebviewTest, WebContentNeverReachesTheShellsOwnPages) {
  TestServer server;
  ASSERT_TRUE(server.ok());
  server.page("/web.html",
              "<!doctype html><title>web</title><script>window.heard = [];"
              "addEventListener('message', e => heard.push(String(e.data)));</script>");
  start();
  auto w = window();
  std::vector<std::string> asked_windows;
  WebviewOptions o;
  o.label = "carrier_x";
  o.url = server.url("/web.html");
  o.bounds = {0, 0, 400, 300};
  // Whatever a page asks for, this handler would give it a window.
  o.on_new_window = [&](Webview&, const NewWindowRequest& req) {
    asked_windows.push_back(req.url);
    WindowOptions wo = req.asked_window();
    wo.label = "standin-x-" + std::to_string(asked_windows.size());
    wo.visible = false;
    WebviewOptions vo;
    vo.label = wo.label;
    return req.build(wo, vo) ? NewWindowDecision::stand_in() : NewWindowDecision::deny();
  };
  auto v = view(*w, o);
  ASSERT_TRUE(wait_loaded(*v));
  webkit_settings_set_javascript_can_open_windows_automatically(
      webkit_web_view_get_settings(native_view(*v)), TRUE);

  const std::string target = js_string(local_url("tattle.html"));
  const struct {
    const char* name;
    std::string script;
  } attempts[] = {
      {"a frame", "const f = document.createElement('iframe'); f.src = " + target +
                      "; document.body.append(f);"},
      {"a new window", "window.popup = window.open(" + target + ");"},
      {"a script", "const s = document.createElement('script'); s.src = " +
                       js_string(local_url("tattle.js")) + "; document.body.append(s);"},
      {"a link", "const a = document.createElement('a'); a.href = " + target +
                     "; document.body.append(a); a.click();"},
      {"a form", "const form = document.createElement('form'); form.action = " + target +
                     "; document.body.append(form); form.submit();"},
      {"the location", "location.href = " + target + ";"},
  };
  for (const auto& a : attempts) {
    SCOPED_TRACE(a.name);
    ASSERT_TRUE(v->eval(a.script));
    pump_for(700ms);
    EXPECT_EQ(v->url(), server.url("/web.html"));
    auto heard = eval(*v, "heard");
    ASSERT_TRUE(heard) << heard.error();
    EXPECT_EQ(*heard, Json::array());
    for (const auto& each : w->webviews()) EXPECT_FALSE(local_address(each->url()));
    for (const char* label : {"standin-x-1", "standin-x-2"}) {
      if (auto standin = app_->webview(label)) {
        EXPECT_FALSE(local_address(standin->url()));
      }
    }
  }
  EXPECT_EQ(asked_windows, std::vector<std::string>{});

  // The shell's own load shows its page, whose own link works.
  ASSERT_TRUE(v->load(local_url("links.html")));
  ASSERT_TRUE(wait_true(*v, "document.title === 'links' && document.readyState === 'complete'"));
  ASSERT_TRUE(v->eval("document.getElementById('l').click()"));
  ASSERT_TRUE(wait_true(*v, "document.title === 'local'"));
  EXPECT_EQ(v->url(), local_url("index.html"));
  // Back from a web page to the shell's page is the page's own doing: refused.
  ASSERT_TRUE(v->load(server.url("/web.html")));
  ASSERT_TRUE(wait_true(*v, "document.title === 'web' && document.readyState === 'complete'"));
  ASSERT_TRUE(v->eval("history.back()"));
  pump_for(700ms);
  EXPECT_EQ(v->url(), server.url("/web.html"));
  EXPECT_TRUE(wait_true(*v, "document.title === 'web'"));
}

TEST_F(WebviewTest, NewWindowDenyAndStandIn) {
  start();
  auto w = window();
  std::vector<NewWindowRequest> asked;
  bool stand_in = false;
  std::vector<std::string> build_errors;
  WebviewOptions o;
  o.label = "carrier_x";
  o.url = local_url("index.html");
  o.bounds = {0, 0, 400, 300};
  o.on_new_window = [&](Webview&, const NewWindowRequest& req) {
    asked.push_back(req);
    if (!stand_in) return NewWindowDecision::deny();
    WindowOptions wo = req.asked_window();
    wo.label = "standin-x-1";
    wo.width = 1;
    wo.height = 1;
    wo.visible = false;
    wo.focused = false;
    WebviewOptions vo;
    vo.label = "standin-x-1";
    auto built = req.build(wo, vo);
    if (!built) {
      build_errors.push_back(built.error());
      return NewWindowDecision::deny();
    }
    // Once per request.
    auto again = req.build(wo, vo);
    if (!again) build_errors.push_back(again.error());
    return NewWindowDecision::stand_in();
  };
  auto v = view(*w, o);
  ASSERT_TRUE(wait_loaded(*v));
  // Let scripts open windows without a gesture, so eval can ask.
  webkit_settings_set_javascript_can_open_windows_automatically(
      webkit_web_view_get_settings(native_view(*v)), TRUE);

  auto denied = eval(*v, "window.open('about:blank', 'named') === null");
  ASSERT_TRUE(denied) << denied.error();
  EXPECT_EQ(*denied, true);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].url, "about:blank");
  EXPECT_EQ(app_->window("standin-x-1"), nullptr);
  // A link's target names the frame it asks for.
  ASSERT_TRUE(
      v->eval("const a = document.createElement('a'); a.href = 'child.html';"
              "a.target = 'pop'; document.body.append(a); a.click()"));
  ASSERT_TRUE(wait_until([&] { return asked.size() == 2; }));
  EXPECT_EQ(asked[1].url, local_url("child.html"));
  EXPECT_EQ(asked[1].frame_name, "pop");
  EXPECT_EQ(app_->window("standin-x-1"), nullptr);

  stand_in = true;
  auto opened = eval(*v, "window.popup = window.open('about:blank'); !!popup && !popup.closed");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, true);
  auto sw = app_->window("standin-x-1");
  ASSERT_NE(sw, nullptr);
  auto sv = app_->webview("standin-x-1");
  ASSERT_NE(sv, nullptr);
  EXPECT_EQ(sv->window_label(), "standin-x-1");
  EXPECT_EQ(sw->is_visible().value_or(true), false);
  EXPECT_EQ(sw->inner_size().value_or({}), (PhysicalSize{1, 1}));
  EXPECT_FALSE(gtk_window_get_accept_focus(GTK_WINDOW(fw::gtk::native_window(*sw))));
  EXPECT_EQ(build_errors, (std::vector<std::string>{"the page's new window is built already"}));
  // The opener holds a working window: script reaches into it (same origin).
  ASSERT_TRUE(eval(*v, "popup.document.title = 'from opener'; 0"));
  EXPECT_TRUE(wait_true(*sv, "document.title === 'from opener'"));

  // The page closes its window: the stand-in window goes with a close request.
  window_events_.clear();
  ASSERT_TRUE(v->eval("popup.close()"));
  ASSERT_TRUE(wait_until([&] { return app_->window("standin-x-1") == nullptr; }));
  EXPECT_EQ(app_->webview("standin-x-1"), nullptr);
  std::vector<WindowEvent::Kind> kinds;
  for (auto& [label, ev] : window_events_)
    if (label == "standin-x-1") kinds.push_back(ev.kind);
  EXPECT_EQ(kinds, (std::vector<WindowEvent::Kind>{WindowEvent::Kind::CloseRequested,
                                                   WindowEvent::Kind::Destroyed}));
}

TEST_F(WebviewTest, DownloadsAreRequestedThenFinished) {
  TestServer server;
  ASSERT_TRUE(server.ok());
  server.page("/page.html", "<!doctype html>page");
  server.serve("/report.txt",
               Response{"hello download",
                        "text/plain",
                        {{"Content-Disposition", "attachment; filename=\"report.txt\""}}});
  server.serve("/refused.bin", Response{"nope", "application/octet-stream"});
  start();
  auto w = window();
  std::vector<DownloadEvent> events;
  const std::string target = data_dir_ + "/saved.txt";
  WebviewOptions o;
  o.label = "carrier_x";
  o.url = server.url("/page.html");
  o.bounds = {0, 0, 400, 300};
  o.on_download = [&](Webview&, DownloadEvent& ev) {
    events.push_back(ev);
    if (ev.stage == DownloadStage::Requested) {
      if (ev.url.find("refused") != std::string::npos) return false;
      ev.destination = target;
    }
    return true;
  };
  auto v = view(*w, o);
  ASSERT_TRUE(wait_loaded(*v));

  ASSERT_TRUE(v->load(server.url("/report.txt")));
  ASSERT_TRUE(wait_until(
      [&] { return !events.empty() && events.back().stage == DownloadStage::Finished; }));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].stage, DownloadStage::Requested);
  EXPECT_EQ(events[0].url, server.url("/report.txt"));
  EXPECT_EQ(events[0].suggested_name, "report.txt");
  EXPECT_EQ(events[0].mime, "text/plain");
  EXPECT_TRUE(events[1].success);
  EXPECT_EQ(events[1].destination, target);
  EXPECT_EQ(test_support::slurp(target), "hello download");
  // The page stays where it was: WebKit shows the download's address while it decides, then
  // puts the page's back, and that can come after the download's end.
  EXPECT_TRUE(wait_until([&] { return v->url() == server.url("/page.html"); })) << v->url();

  // Refused: nothing is written and no Finished follows.
  events.clear();
  ASSERT_TRUE(v->load(server.url("/refused.bin")));
  ASSERT_TRUE(wait_until([&] { return !events.empty(); }));
  pump_for(500ms);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].stage, DownloadStage::Requested);
  EXPECT_FALSE(g_file_test((data_dir_ + "/refused.bin").c_str(), G_FILE_TEST_EXISTS));
}

TEST_F(WebviewTest, ClosingFromInsideItsOwnCallback) {
  start();
  auto w = window();
  int finished = 0;
  WebviewOptions o;
  o.label = "doomed";
  o.url = local_url("index.html");
  o.bounds = {0, 0, 400, 300};
  o.on_page_load = [&](Webview& self, const PageLoadEvent& ev) {
    if (ev.stage != PageLoadStage::Finished) return;
    ++finished;
    EXPECT_TRUE(self.close());
    // Gone from the registry at once, still safe to ask.
    EXPECT_EQ(app_->webview("doomed"), nullptr);
    EXPECT_TRUE(self.closed());
    EXPECT_FALSE(self.eval("1"));
  };
  auto v = view(*w, o);
  ASSERT_TRUE(wait_until([&] { return finished == 1; }));
  v.reset();
  pump_for(300ms);
  EXPECT_TRUE(w->webviews().empty());
  EXPECT_FALSE(w->closed());
  // Its label is free again.
  auto again = view(*w, "doomed", local_url("index.html"));
  EXPECT_TRUE(wait_loaded(*again));
}

TEST_F(WebviewTest, SnapshotIsAPng) {
  start();
  auto w = window();
  auto v = view(*w, "cockpit", local_url("index.html"));
  ASSERT_TRUE(wait_loaded(*v));
  std::optional<Result<std::string>> shot;
  v->snapshot([&](Result<std::string> r) { shot.emplace(std::move(r)); });
  ASSERT_TRUE(wait_until([&] { return shot.has_value(); }));
  ASSERT_TRUE(*shot) << shot->error();
  ASSERT_GT((*shot)->size(), 8u);
  EXPECT_EQ((*shot)->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST_F(WebviewTest, SnapshotIsAJpegWhenAsked) {
  start();
  auto w = window();
  auto v = view(*w, "cockpit", local_url("index.html"));
  ASSERT_TRUE(wait_loaded(*v));
  std::optional<Result<std::string>> shot;
  v->snapshot(ImageFormat::Jpeg, [&](Result<std::string> r) { shot.emplace(std::move(r)); });
  ASSERT_TRUE(wait_until([&] { return shot.has_value(); }));
  ASSERT_TRUE(*shot) << shot->error();
  ASSERT_GT((*shot)->size(), 3u);
  EXPECT_EQ((*shot)->substr(0, 3), std::string("\xff\xd8\xff"));
}

TEST_F(WebviewTest, LabelsAreUniqueAndClosedViewsAnswerErrors) {
  start();
  auto w = window();
  auto v = view(*w, "one", local_url("index.html"));
  WebviewOptions dup;
  dup.label = "one";
  EXPECT_FALSE(w->add_webview(dup));
  WebviewOptions unnamed;
  EXPECT_FALSE(w->add_webview(unnamed));
  ASSERT_TRUE(v->close());
  EXPECT_FALSE(v->close());
  EXPECT_FALSE(v->load(local_url("index.html")));
  EXPECT_FALSE(v->set_bounds({0, 0, 1, 1}));
  EXPECT_FALSE(v->bounds());
  EXPECT_EQ(native_view(*v), nullptr);
  std::optional<Result<Json>> r;
  v->eval_with_result("1", [&](Result<Json> x) { r.emplace(std::move(x)); });
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
}

}  // namespace
}  // namespace fw::gtk::test

namespace fw::gtk::test {
namespace {

// A view closed again and again leaves nothing of itself behind: each
// WebKitWebView is finalized once the idle teardown ran.
TEST_F(WebviewTest, AClosedViewIsFinalized) {
  start();
  auto w = window();
  constexpr int kRounds = 12;
  int finalized = 0;
  for (int i = 0; i < kRounds; ++i) {
    auto v = view(*w, "churn", local_url("index.html"));
    ASSERT_TRUE(wait_loaded(*v));
    ASSERT_TRUE(eval(*v, "1 + 1"));
    g_object_weak_ref(
        G_OBJECT(native_view(*v)), [](gpointer n, GObject*) { ++*static_cast<int*>(n); },
        &finalized);
    ASSERT_TRUE(v->close());
    v.reset();
    ASSERT_TRUE(wait_until([&] { return finalized == i + 1; }, 5s))
        << "round " << i << ": " << finalized << " views finalized";
  }
}

// The widgets WebKit parents to a view, its own internal ones included (the
// key-binding text view), go with the view however it goes: the count of
// those alive returns to nothing after each round.
TEST_F(WebviewTest, AClosedViewTakesItsInternalChildrenAlong) {
  struct Case {
    const char* name;
    std::function<void(Window&, Webview&)> close;
  };
  const std::vector<Case> cases = {
      {"the view closed", [](Window&, Webview& v) { ASSERT_TRUE(v.close()); }},
      {"its window closed", [](Window& w, Webview&) { ASSERT_TRUE(w.close()); }},
      // What the window manager's close comes to.
      {"its window destroyed by GTK",
       [](Window& w, Webview&) { gtk_widget_destroy(fw::gtk::native_window(w)); }},
  };
  struct Children {
    int made = 0;
    int alive = 0;
  };
  start();
  auto keep = window();  // the app stays while side windows go
  constexpr int kRounds = 4;
  for (const auto& c : cases) {
    Children children;
    for (int i = 0; i < kRounds; ++i) {
      auto w = window("side" + std::to_string(i), 600, 400);
      auto v = view(*w, "churn", local_url("index.html"));
      ASSERT_TRUE(wait_loaded(*v));
      gtk_container_forall(
          GTK_CONTAINER(native_view(*v)),
          [](GtkWidget* child, gpointer p) {
            auto* n = static_cast<Children*>(p);
            ++n->made;
            ++n->alive;
            g_object_weak_ref(
                G_OBJECT(child), [](gpointer q, GObject*) { --static_cast<Children*>(q)->alive; },
                n);
          },
          &children);
      c.close(*w, *v);
      v.reset();
      ASSERT_TRUE(wait_until([&] { return children.alive == 0; }, 5s))
          << c.name << ", round " << i << ": " << children.alive << " of " << children.made
          << " children still alive";
      if (!w->closed()) {
        ASSERT_TRUE(w->close());
      }
      w.reset();
      ASSERT_TRUE(wait_until([&] { return app_->windows().size() == 1; }, 5s));
    }
    EXPECT_GE(children.made, kRounds) << c.name;  // at least the key-binding text view
  }
}

}  // namespace
}  // namespace fw::gtk::test
