// The dock's page scripts in real WebKit pages: the reporter's reports, its
// visibility, PDF and touch rules and the marker cookie; the dialog
// neutralizer in frames; the Foresight window fix; the tab mark and the
// wrapper's guards in a real JavaScript engine.

#include "dock/services.h"
#include "page_test.h"

#include "cockpit_link/engine_groups.h"
#include "dock/labels.h"
#include "dock/page_scripts.h"
#include "framework/env.h"
#include "framework/gtk/gtk_app.h"
#include "framework/protocol.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace dock {
namespace {

using namespace std::chrono_literals;
using fw::Json;
using fw::gtk::test::js_string;

// A report as the UI process heard it, with the wall clock's time then (ms
// since the epoch): the clock a page's own times can be set against.
struct Report {
  Json info;
  double wall_ms;
};

double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The page's wall clock at its load event, and now.
const char* const kPageLoadMs =
    "performance.timeOrigin + performance.getEntriesByType('navigation')[0].loadEventStart";
const char* const kPageNowMs = "performance.timeOrigin + performance.now()";

class DockPageTest : public fw::gtk::test::ServedPageTest {
 protected:
  fw::AppSpec app_for_pages() override {
    fw::AppSpec spec = base_spec();
    spec.grants = remote_grants(
        {"http://127.0.0.1:*", "http://localhost:*"},
        {"carrier_page", "test:report", fw::protocol::kListen, fw::protocol::kUnlisten});
    extra_command_ = [this](fw::App&, fw::Invoke& call) {
      if (call.command != "carrier_page") return false;
      reports_seen_.push_back({call.args.value("info", Json()), wall_ms()});
      call.reply.resolve(nullptr);
      return true;
    };
    return spec;
  }

  // A webview whose top frame runs `top` and every frame `all`, in order.
  std::shared_ptr<fw::Webview> open(const std::string& path, std::vector<std::string> top,
                                    std::vector<std::string> all = {}) {
    auto o = page_options("carrier_fg", server_.url(path), std::move(top), std::move(all));
    return view(*main_, std::move(o));
  }

  // Waits for the report after the `n` seen so far; null when none came.
  // The bound is for a loaded machine, never a measure: what must come
  // late is checked against the page's own clock.
  Json next_report(size_t n, std::chrono::milliseconds timeout = 20s) {
    if (!wait_until([&] { return reports_seen_.size() > n; }, timeout)) return Json();
    return reports_seen_[n].info;
  }

  // A real click through the X server at a point of the webview.
  void click(fw::Webview& v, int x, int y) {
    GtkWidget* w = fw::gtk::native_window(*main_);
    ASSERT_NE(w, nullptr);
    gtk_window_present(GTK_WINDOW(w));
    pump_for(100ms);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(w), &ox, &oy);
    auto b = v.bounds();
    ASSERT_TRUE(b);
    Display* d = gdk_x11_display_get_xdisplay(gtk_widget_get_display(w));
    XTestFakeMotionEvent(d, -1, ox + static_cast<int>(b->x) + x, oy + static_cast<int>(b->y) + y,
                         0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
  }

  std::vector<Report> reports_seen_;
};

const char* const kPlain =
    "<!doctype html><meta charset=utf-8><title>Plain page</title><p>hello</p>";

TEST_F(DockPageTest, ReporterReportsAfterLoadOnceAndOnNavigationsInsideTheDocument) {
  server_.page("/plain", kPlain);
  auto v = open("/plain", {reporter_script()});
  ASSERT_NE(v, nullptr);
  Json first = next_report(0);
  ASSERT_TRUE(first.is_object()) << "no report";
  EXPECT_EQ(first, (Json{{"href", server_.url("/plain")},
                         {"title", "Plain page"},
                         {"hasPassword", false},
                         {"ready", true},
                         {"cookieAge", 0},
                         {"pdfUrl", ""},
                         {"touched", false}}));
  // 300 ms after the page's load event, set against the page's own clock:
  // when this process hears of the load says little on a busy machine. The
  // page's clock runs in whole milliseconds.
  const Json loaded = js(*v, kPageLoadMs);
  ASSERT_TRUE(loaded.is_number()) << loaded;
  EXPECT_GE(reports_seen_[0].wall_ms - loaded.get<double>(), 298.0)
      << "300 ms after the load event";
  // The marker is set on the site for a year.
  EXPECT_EQ(js(*v, "/(^|;\\s*)zav_persist=\\d{13}/.test(document.cookie)"), true);
  EXPECT_EQ(js(*v, "window.__zavReporter"), 1);

  // A still page gets no more reports, and a second injection adds nothing:
  // the next report is the one the navigation below makes. A second
  // reporter would report 300 ms after its injection, before it.
  js(*v, reporter_script() + ";true");

  // A navigation inside the document: seen by the beat, reported 600 ms
  // later, once. The marker's age counts from its value.
  const Json pushed = js(*v,
                         "document.cookie='zav_persist='+(Date.now()-7000)+'; path=/'; "
                         "history.pushState({},'','/plain?step=2'); " +
                             std::string(kPageNowMs));
  ASSERT_TRUE(pushed.is_number()) << pushed;
  Json second = next_report(1);
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(second["href"], server_.url("/plain?step=2"));
  EXPECT_GE(reports_seen_[1].wall_ms - pushed.get<double>(), 598.0);
  EXPECT_GE(second["cookieAge"].get<int>(), 7);
  EXPECT_LE(second["cookieAge"].get<int>(), 10);
  // Once: the report after it is the next navigation's.
  js(*v, "history.pushState({},'','/plain?step=3');true");
  Json third = next_report(2);
  ASSERT_TRUE(third.is_object());
  EXPECT_EQ(third["href"], server_.url("/plain?step=3")) << "the navigation was reported twice";
}

TEST_F(DockPageTest, ReporterNamesThePdfThePageShows) {
  server_.page("/plain", kPlain);
  auto v = open("/plain", {reporter_script()});
  ASSERT_TRUE(next_report(0).is_object());
  size_t n = reports_seen_.size();
  auto step = [&](const std::string& script) {
    js(*v, script + ";true");
    Json r = next_report(n);
    n = reports_seen_.size();
    return r.is_object() ? r["pdfUrl"] : Json("(no report)");
  };
  const std::string add =
      "function add(tag, attrs){var e=document.createElement(tag);"
      "for(var k in attrs)e.setAttribute(k, attrs[k]);document.body.appendChild(e);return e;}";
  js(*v, add + "window.add=add;true");

  EXPECT_EQ(step("window.e1=add('embed',{src:'files/a',type:'application/pdf'})"),
            server_.url("/files/a"))
      << "resolved against the page address";
  EXPECT_EQ(step("window.e1.remove()"), "");
  EXPECT_EQ(step("add('iframe',{src:'/x/first.PDF?x=1#p'});window.e2=add('embed',{src:'/"
                 "second',type:'Application/PDF'})"),
            server_.url("/second"))
      << "a type that says PDF wins over an earlier path";
  EXPECT_EQ(step("window.e2.remove()"), server_.url("/x/first.PDF?x=1#p"));
  EXPECT_EQ(step("document.querySelectorAll('iframe,embed').forEach(function(e){e.remove()});"
                 "add('object',{data:'/obj/doc.pdf'})"),
            server_.url("/obj/doc.pdf"))
      << "an object names its data";
  EXPECT_EQ(step("document.querySelectorAll('object').forEach(function(e){e.remove()})"), "");
  // Addresses that are not http are never named: the next report is the
  // navigation's below, and it names no PDF.
  js(*v,
     "add('iframe',{src:'data:application/pdf,abc',type:'application/"
     "pdf'});add('iframe',{src:'about:blank'});"
     "add('embed',{src:''});true");
  js(*v, "history.pushState({},'','/plain?after');true");
  Json after = next_report(n);
  ASSERT_TRUE(after.is_object());
  EXPECT_EQ(after["href"], server_.url("/plain?after")) << "a report came before the navigation's";
  EXPECT_EQ(after["pdfUrl"], "");
}

TEST_F(DockPageTest, ReporterNamesAFramedPdfDocumentOnlyFromItsOwnOrigin) {
  server_.page("/plain", kPlain);
  server_.serve("/stream", {"%PDF-1.4\n%%EOF\n", "application/pdf"});
  auto v = open("/plain", {reporter_script()});
  ASSERT_TRUE(next_report(0).is_object());
  // A frame of another origin (localhost is not 127.0.0.1) says nothing.
  const std::string other = "http://localhost:" + std::to_string(server_.port()) + "/stream";
  js(*v, "var f=document.createElement('iframe');f.src=" + js_string(other) +
             ";document.body.appendChild(f);true");
  ASSERT_TRUE(wait_until([&] { return server_.hits("/stream") > 0; }, 20s))
      << "the frame never asked for its document";
  // With the frame in the page, the next report is the navigation's,
  // naming no PDF.
  js(*v, "history.pushState({},'','/plain?framed');true");
  Json framed = next_report(1);
  ASSERT_TRUE(framed.is_object());
  EXPECT_EQ(framed["href"], server_.url("/plain?framed"))
      << "a report came before the navigation's";
  EXPECT_EQ(framed["pdfUrl"], "");
  // The same document from the page's own origin is named by its type.
  js(*v,
     "var g=document.createElement('iframe');g.src='/stream';document.body.appendChild(g);true");
  Json r = next_report(2);
  ASSERT_TRUE(r.is_object()) << "the PDF frame of the page's own origin was not named";
  EXPECT_EQ(r["pdfUrl"], server_.url("/stream"));
}

TEST_F(DockPageTest, ReporterSeesOnlyPasswordFieldsAPersonCanSee) {
  server_.page("/child", "<!doctype html><input type=password>");
  server_.page("/hidden",
               "<!doctype html><title>Sign in</title>"
               "<input type=password style='display:none'>"
               "<input type=password style='visibility:hidden'>"
               "<input type=password style='width:0;height:0;border:0;padding:0'>"
               "<div style='display:none'><input type=password></div>"
               "<iframe src='/child'></iframe>");
  auto v = open("/hidden", {reporter_script()});
  Json first = next_report(0);
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["hasPassword"], false) << "hidden fields and fields inside frames do not count";
  js(*v,
     "var i=document.createElement('input');i.type='password';document.body.appendChild(i);"
     "history.pushState({},'','/hidden#2');true");
  Json second = next_report(1);
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(second["hasPassword"], true);
}

TEST_F(DockPageTest, ReporterTellsOfTheFirstRealHandAtOnce) {
  server_.page("/login",
               "<!doctype html><title>Sign in</title><body style='margin:0'>"
               "<input type=password style='width:300px;height:40px'>");
  auto v = open("/login", {reporter_script()});
  Json first = next_report(0);
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["hasPassword"], true);
  EXPECT_EQ(first["touched"], false);
  // Events a script makes are no hand.
  js(*v,
     "['keydown','pointerdown','mousedown','paste'].forEach(function(t){"
     "document.dispatchEvent(new Event(t,{bubbles:true}))});true");
  // The next report is the navigation's, and it saw no hand.
  js(*v, "history.pushState({},'','/login?untouched');true");
  Json untouched = next_report(1);
  ASSERT_TRUE(untouched.is_object());
  EXPECT_EQ(untouched["href"], server_.url("/login?untouched")) << "a script's event reported";
  EXPECT_EQ(untouched["touched"], false);

  click(*v, 400, 300);
  ASSERT_TRUE(wait_until([&] { return reports_seen_.size() >= 3; }, 20s))
      << "no report after a real click";
  EXPECT_EQ(reports_seen_[2].info["touched"], true);
  // The beat reports once more while the password field shows, then never:
  // after a second click the next report is the navigation's.
  Json beat = next_report(3);
  ASSERT_TRUE(beat.is_object());
  EXPECT_EQ(beat["touched"], true);
  click(*v, 380, 280);
  js(*v, "history.pushState({},'','/login?later');true");
  Json later = next_report(4);
  ASSERT_TRUE(later.is_object());
  EXPECT_EQ(later["href"], server_.url("/login?later")) << "reported again after the first hand";
}

// The neutralizer's page: records every dialog report a window hears.
const char* const kDialogTop =
    "<!doctype html><script>window.__heard=[];window.addEventListener('message',function(e){"
    "if(e.data&&e.data.__zavDialog)window.__heard.push({from:e.source===window?'self':'child',"
    "d:e.data.__zavDialog});});window.__lines=[];console.log=function(s){window.__lines.push("
    "String(s));};"
    "</script><iframe id=f src='/dialog-child'></iframe>";
const char* const kDialogChild =
    "<!doctype html><script>window.__heard=[];window.addEventListener('message',function(e){"
    "if(e.data&&e.data.__zavDialog)window.__heard.push(e.data.__zavDialog);});</script>";

TEST_F(DockPageTest, DialogNeutralizerAnswersAtOnceAndReportsToTheFrameAndTheTop) {
  server_.page("/dialogs", kDialogTop);
  server_.page("/dialog-child", kDialogChild);
  auto v = open("/dialogs", {}, {dialog_neutralizer_script()});
  ASSERT_TRUE(wait_true(*v,
                        "document.readyState==='complete'&&document.getElementById('f')."
                        "contentDocument.readyState==='complete'"));
  EXPECT_EQ(js(*v,
               "[typeof alert('a'), confirm('c'), prompt('p','d'), prompt('p'), prompt('p', null), "
               "prompt('p', 5)]"),
            (Json{"undefined", true, "d", "", "", "5"}));
  ASSERT_TRUE(wait_true(*v, "window.__heard.length===6"));
  Json heard = js(*v,
                  "window.__heard.map(function(h){return [h.from,h.d.kind,h.d.message,h.d.answered,"
                  "Math.abs(Date.now()-h.d.at)<60000]})");
  EXPECT_EQ(heard, (Json{{"self", "alert", "a", nullptr, true},
                         {"self", "confirm", "c", true, true},
                         {"self", "prompt", "p", "d", true},
                         {"self", "prompt", "p", "", true},
                         {"self", "prompt", "p", "", true},
                         {"self", "prompt", "p", "5", true}}))
      << "the top frame reports once per dialog";
  EXPECT_EQ(js(*v, "window.__lines[0]"), "[ZAV alert suppressed] a");

  // In a frame: to its own window and to the top.
  js(*v, "document.getElementById('f').contentWindow.alert('x'.repeat(1500));true");
  ASSERT_TRUE(wait_true(*v, "window.__heard.length===7"));
  EXPECT_EQ(js(*v, "[window.__heard[6].from, window.__heard[6].d.message.length]"),
            (Json{"child", 1200}));
  EXPECT_EQ(js(*v,
               "var c=document.getElementById('f').contentWindow.__heard; [c.length, "
               "c[0].message.length]"),
            (Json{1, 1200}));

  // A second injection changes nothing.
  EXPECT_EQ(
      js(*v, "var before=window.alert;" + dialog_neutralizer_script() + ";window.alert===before"),
      true);
  EXPECT_EQ(js(*v, "window.__zavDialogsNeutralized"), true);
  EXPECT_EQ(js(*v, "window.__lines.length"), 6) << "one console line per dialog of the top frame";
}

TEST_F(DockPageTest, ForesightFixTurnsARefusedWindowIntoANavigation) {
  server_.page("/NWI/illustration", "<!doctype html><title>Foresight</title>");
  server_.page("/target", "<!doctype html><title>e-app</title>");
  // The page's own alert, recorded instead of shown.
  const std::string recorder =
      "window.alert=function(m){(window.__alerts=window.__alerts||[]).push(String(m));};";
  auto v = open("/NWI/illustration", {}, {recorder, foresight_window_fix_script()});
  ASSERT_TRUE(wait_loaded(*v));
  EXPECT_EQ(js(*v,
               "var w=window.open(); [w.closed, w.opener===window, w.location.href, w.document, "
               "typeof w.close,"
               " typeof w.postMessage, window.__zavLastOpenFallback, location.pathname]"),
            (Json{false, true, "", nullptr, "function", "function", "", "/NWI/illustration"}));
  EXPECT_EQ(js(*v, "alert('Could not create new window!'); alert('Other text'); window.__alerts"),
            (Json{"Other text"}));
  EXPECT_EQ(js(*v,
               "var w2=window.open('/target','_blank'); [w2.location.href, "
               "window.__zavLastOpenFallback]"),
            (Json{"/target", "/target"}));
  EXPECT_TRUE(wait_true(*v, "location.pathname==='/target'"));
}

TEST_F(DockPageTest, TabScriptsMarkTheTopFrameAndGuardTheBridge) {
  server_.page("/frames",
               "<!doctype html><title>Tabs</title><iframe id=f src='/frame-child'></iframe>");
  server_.page("/frame-child", "<!doctype html><p>child</p>");
  TabScriptSlots slots;
  slots.chrome_bridge = "window.__bridgeRan=(window.__bridgeRan||0)+1";
  auto frames_ready =
      "document.readyState==='complete'&&document.getElementById('f').contentDocument&&"
      "document.getElementById('f').contentDocument.readyState==='complete'";
  // A view of the frames page with the dock's scripts for fg's tab `kind`.
  auto tab = [&](const std::string& label, const std::string& kind) {
    auto o = page_options(label, server_.url("/frames"), {});
    o.init_scripts = dock_tab_scripts("fg", kind, slots);
    return view(*main_, std::move(o));
  };
  {
    fw::ScopedEnv env({});
    auto doc = tab("carrier_fg:doc", "doc");
    ASSERT_TRUE(wait_true(*doc, frames_ready));
    EXPECT_EQ(js(*doc,
                 "[window.__ZAV_DOCK_TAB, typeof "
                 "document.getElementById('f').contentWindow.__ZAV_DOCK_TAB,"
                 " typeof window.__bridgeRan]"),
              (Json{"doc", "undefined", "undefined"}))
        << "no bridge on a local page without a fill test";
    EXPECT_TRUE(next_report(0).is_object()) << "the reporter runs first in the top frame";
    (void)doc->close();
  }
  fw::ScopedEnv env(
      std::map<std::string, std::string>{{"ZAV_FILL_TEST_URL", server_.url("/frames")}});
  auto portal = tab("carrier_fg", "portal");
  ASSERT_TRUE(wait_true(*portal, frames_ready));
  EXPECT_EQ(js(*portal,
               "[window.__ZAV_DOCK_TAB, window.__bridgeRan, "
               "document.getElementById('f').contentWindow.__bridgeRan]"),
            (Json{"portal", 1, 1}))
      << "under a fill test the bridge runs in every frame of a local page";
}

// Evaluates a wrapped script as if the page were at `host` and `path`.
std::string as_if_at(const std::string& wrapped, const std::string& host, const std::string& path) {
  return "(function(location){window.__ran=0;" + wrapped +
         ";return window.__ran;})({hostname:" + js_string(host) + ",pathname:" + js_string(path) +
         "})";
}

TEST_F(DockPageTest, WrapperGuardsSeeThePatternsExactly) {
  server_.page("/plain", kPlain);
  auto v = open("/plain", {});
  ASSERT_TRUE(wait_loaded(*v));
  const std::string_view counting[] = {"window.__ran++ // no semicolon", "window.__ran++"};
  const std::string hostile = "^a\"b\\\\c</script>\u2028d'$";
  const std::string host = "a\"b\\c</script>\u2028d'";
  EXPECT_EQ(js(*v, as_if_at(inject_wrap(counting, hostile), host, "/")), 2);
  EXPECT_EQ(js(*v, as_if_at(inject_wrap(counting, hostile), host + "x", "/")), 0);
  EXPECT_EQ(js(*v, as_if_at(inject_wrap(counting, "^h$", "^/NWI/"), "h", "/nwi/page")), 2)
      << "paths ignore case";
  EXPECT_EQ(js(*v, as_if_at(inject_wrap(counting, "^h$", "^/NWI/"), "h", "/agent/")), 0);
  EXPECT_EQ(js(*v, as_if_at(inject_wrap(counting, "^h$"), "H", "/")), 0) << "hosts keep their case";
  EXPECT_EQ(js(*v, "typeof __zavRun"), "undefined") << "no page global left behind";
}

TEST_F(DockPageTest, TheEngineReadsHostPatternsAsTheUnitTestsDo) {
  server_.page("/plain", kPlain);
  auto v = open("/plain", {});
  ASSERT_TRUE(wait_loaded(*v));
  std::vector<std::string> patterns = {carrier_pattern(false), carrier_pattern(true)};
  for (const auto& g : cockpit_link::engine_groups(true)) patterns.push_back(g.host_pattern);
  const std::vector<std::string> hosts = {
      dock_host(HostRole::NationalLifePortalHost),
      "x." + dock_host(HostRole::EappDomain),
      dock_host(HostRole::EappDomain),
      "evil" + dock_host(HostRole::EappDomain),
      dock_host(HostRole::NationalLifeSigninHost),
      dock_host(HostRole::AmerToolsDemoHost),
      dock_host(HostRole::IbDomain),
      "localhost",
      "127.0.0.1",
      "127.0.0.10",
      "example.org",
      "",
  };
  Json cases = Json::array();
  for (const auto& p : patterns)
    for (const auto& h : hosts) cases.push_back({p, h});
  Json js_answers =
      js(*v, "(" + fw::dump_json(cases) + ").map(function(c){return new RegExp(c[0]).test(c[1])})");
  ASSERT_TRUE(js_answers.is_array());
  ASSERT_EQ(js_answers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string p = cases[i][0], h = cases[i][1];
    SCOPED_TRACE(testing::Message() << p << " ~ " << h);
    EXPECT_EQ(js_answers[i].get<bool>(),
              std::regex_search(h, std::regex(p, std::regex::ECMAScript)));
  }
}

}  // namespace
}  // namespace dock
