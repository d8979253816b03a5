// Carrier portal pages for the dock's end-to-end tests. Under /portal/ the
// first segment names the carrier and the last one picks the page: "signin"
// (a sign-in form with a visible password field), "welcome" (signed in),
// "framed" (a frame of another origin inside), "inner" (that frame's page);
// every other path answers the plain portal page. A POST to any portal path
// is an application sent: counted by path, answered with a page of its own.
// /samlp/<carrier>/.../logout is the carrier's signed-out error page. Every
// page but "inner" reports itself and runs the actions queued for it.
#include "devserver/routes_portal.h"

#include "devserver/routes.h"

#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

namespace devserver {

namespace {

struct Queued {
  std::string carrier;
  std::string tab;
  fw::Json action;
};

std::mutex g_mu;
std::deque<Queued> g_actions;
std::map<std::string, int> g_posts;  // by path

// The page's background is what the e2e tests look for on screen.
constexpr std::string_view kHead = R"HTML(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>@TITLE@</title>
<style>body{font:15px sans-serif;margin:16px;background:#e9f1e4}
input{display:block;margin:8px 0;width:240px}iframe{width:360px;height:160px}</style></head>
<body>
)HTML";

constexpr std::string_view kReporting = R"HTML(<script>
(function () {
  'use strict';
  var carrier = location.pathname.split('/')[2] || '';
  // The dock marks its portal and document tabs; other tabs have no mark.
  var tab = window.__ZAV_DOCK_TAB || '';
  document.getElementById('who').textContent = carrier + ' ' + (tab || '(no mark)');
  function report(rec) {
    rec.carrier = carrier;
    rec.tab = tab;
    rec.href = location.href;
    rec.at = Date.now();
    // keepalive: a window.open the dock routes into this very tab unloads
    // the page before an ordinary fetch would have gone out.
    return fetch('/__test/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                     body: JSON.stringify(rec), keepalive: true }).catch(function () {});
  }
  report({ kind: 'portal', visibility: document.visibilityState });
  window.addEventListener('load', function () { report({ kind: 'loaded' }); });
  var beats = 0;
  setInterval(function () {
    beats += 1;
    report({ kind: 'beat', n: beats, visibility: document.visibilityState });
  }, 500);
  function poll() {
    fetch('/portal/next?carrier=' + encodeURIComponent(carrier) + '&tab=' + encodeURIComponent(tab))
      .then(function (r) { return r.json(); })
      .then(function (a) {
        if (a && a.open !== undefined) {
          var w = null, error = '';
          try { w = window.open(a.open); } catch (e) { error = String(e); }
          report({ kind: 'opened', url: a.open, got: !!w, error: error });
        } else if (a && a.go !== undefined) {
          report({ kind: 'going', url: a.go });
          location.href = a.go;
          return;
        } else if (a && a.push !== undefined) {
          // A new address without a new document.
          history.pushState(null, '', a.push);
          report({ kind: 'pushed', url: a.push });
        }
        setTimeout(poll, 300);
      }, function () { setTimeout(poll, 300); });
  }
  poll();
})();
</script>
</body>
</html>
)HTML";

// The frame's page: it says where it runs and whether the top frame's
// document is out of its reach, and shows a password field of its own.
constexpr std::string_view kInnerPage = R"HTML(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>devserver inner frame</title>
<style>body{font:13px sans-serif;margin:4px;background:#f4e4e4}</style></head>
<body>
<p>A frame of another origin.</p>
<input type="password" name="frame-password" placeholder="frame password">
<script>
(function () {
  'use strict';
  var topReadable = true;
  try { void window.top.document.title; } catch (e) { topReadable = false; }
  function report() {
    fetch('/__test/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ kind: 'frame', href: location.href, top_readable: topReadable,
                             at: Date.now() }) }).catch(function () {});
  }
  if (document.readyState === 'complete') report(); else window.addEventListener('load', report);
})();
</script>
</body>
</html>
)HTML";

// Query values and path segments go into the page as text, never markup.
std::string escape_html(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    if (!piece.empty()) out.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// The text with every `mark` replaced by `value`.
std::string filled(std::string_view text, std::string_view mark, std::string_view value) {
  std::string out(text);
  for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + value.size()))
    out.replace(at, mark.size(), value);
  return out;
}

constexpr std::string_view kSigninBody =
    R"HTML(<form id="signin" data-state="@STATE@" onsubmit="return false">
<p>Sign-in form <span id="state">@STATE@</span></p>
<input name="user" placeholder="user">
<input type="password" name="password" placeholder="password">
</form>
)HTML";

constexpr std::string_view kFramedBody = R"HTML(<p>A page with a frame of another origin.</p>
<iframe id="inner" src="http://127.0.0.1:3000/portal/@CARRIER@/inner"></iframe>
)HTML";

Response reporting_page(std::string_view title, std::string_view body) {
  return Response::html(filled(kHead, "@TITLE@", title) + "<h1 id=\"who\">portal</h1>\n" +
                        std::string(body) + std::string(kReporting));
}

Response portal_page(const Incoming& in, State&) {
  const auto parts = segments(in.path);  // "portal", carrier, ..., page
  const std::string carrier = parts.size() > 1 ? escape_html(parts[1]) : std::string();
  const std::string_view page = parts.size() > 2 ? parts.back() : std::string_view();
  if (page == "signin")
    return reporting_page("devserver sign-in",
                          filled(kSigninBody, "@STATE@", escape_html(in.param("state"))));
  if (page == "welcome") return reporting_page("devserver signed in", "<p>Signed in.</p>\n");
  if (page == "framed")
    return reporting_page("devserver framed", filled(kFramedBody, "@CARRIER@", carrier));
  if (page == "inner") return Response::html(std::string(kInnerPage));
  return reporting_page(
      "devserver portal",
      "<p>Reports itself to /__test/report and runs the actions queued for it.</p>\n");
}

// An application sent: its answer, which a browser would send again on a
// reload.
Response portal_post(const Incoming& in, State&) {
  int posts = 0;
  {
    std::lock_guard lk(g_mu);
    posts = ++g_posts[in.path];
  }
  return reporting_page("devserver application received",
                        "<p>Application received (" + std::to_string(posts) + ").</p>\n");
}

// /samlp/<carrier>/.../logout: a signed-out page of the carrier's identity
// provider, which the dock takes for an error page and rebuilds the tab from.
Response saml_page(const Incoming& in, State&) {
  if (!in.path.ends_with("/logout")) return not_found();
  return reporting_page("devserver signed out", "<p>You have been signed out.</p>\n");
}

Response next_action(const Incoming& in, State&) {
  const std::string carrier = in.param("carrier");
  const std::string tab = in.param("tab");
  std::lock_guard lk(g_mu);
  for (auto it = g_actions.begin(); it != g_actions.end(); ++it) {
    if (it->carrier != carrier || (!it->tab.empty() && it->tab != tab)) continue;
    fw::Json action = std::move(it->action);
    g_actions.erase(it);
    return Response::json(200, fw::dump_json(action));
  }
  return Response::json(200, "{}");
}

}  // namespace

void queue_portal_action(const std::string& carrier, const std::string& tab, fw::Json action) {
  std::lock_guard lk(g_mu);
  g_actions.push_back({carrier, tab, std::move(action)});
}

void clear_portal_actions() {
  std::lock_guard lk(g_mu);
  g_actions.clear();
  g_posts.clear();
}

int portal_posts(const std::string& path) {
  std::lock_guard lk(g_mu);
  auto it = g_posts.find(path);
  return it == g_posts.end() ? 0 : it->second;
}

void add_portal_routes(RouteTable& table) {
  table.add("GET", "/portal/next", next_action);
  table.add_prefix("GET", "/portal/", portal_page);
  table.add_prefix("POST", "/portal/", portal_post);
  table.add_prefix("GET", "/samlp/", saml_page);
}

}  // namespace devserver
