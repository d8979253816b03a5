// The document roads' far ends on loopback: the F&G overlay's stream pages
// (under /webforms/), WinFlex's document fetcher and sign-in page (under
// /moo/), a portal page that starts a road and follows its status
// (/docroad/start), and the server's shelf (POST /api/illustration-pdf),
// which reports every document it takes as {kind: "shelf"}.
//
// What the stream page and the fetcher answer is picked by their query
// parameter `kind`: pdf (the default, as an attachment), page (an HTML
// document), html (an HTML page saved as the download), redirect (to the
// sign-in page), loop (a redirect to itself, without end), 404, stall (answers after `ms`, at most
// 20 s), limit (a two-page PDF of exactly 30 MiB) and oversize (a PDF one byte over 30 MiB; with
// `length=none` sent without a length, up to the connection's end).
#include "devserver/routes.h"

#include "framework/json.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace devserver {

namespace {

std::atomic<int> g_shelved{0};
// The largest document the shell imports or lands.
constexpr std::size_t kImportLimit = 31'457'280;

// A small real PDF: two pages with text, uncompressed.
std::string two_page_pdf() {
  std::string pdf = "%PDF-1.4\n";
  pdf += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  pdf += "2 0 obj << /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >> endobj\n";
  pdf +=
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 "
      "R >> >> "
      "/Contents 6 0 R >> endobj\n";
  pdf +=
      "4 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 "
      "R >> >> "
      "/Contents 6 0 R >> endobj\n";
  pdf += "5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n";
  const std::string text = "BT /F1 18 Tf 72 720 Td (Illustration) Tj ET";
  pdf += "6 0 obj << /Length " + std::to_string(text.size()) + " >> stream\n" + text +
         "\nendstream endobj\n";
  pdf += "trailer << /Root 1 0 R >>\n%%EOF\n";
  return pdf;
}

Response attachment(std::string body, const std::string& name) {
  Response r;
  r.status = 200;
  r.content_type = "application/pdf";
  r.body = std::move(body);
  r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
  return r;
}

constexpr const char* kDocumentPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>WinFlex Illustration</title></head>"
    "<body><h1>Illustration</h1><p>Guaranteed values for the insured, year by "
    "year.</p></body></html>";

Response by_kind(const Incoming& in, const std::string& signin) {
  const std::string kind = in.param("kind").empty() ? "pdf" : in.param("kind");
  if (kind == "pdf") return attachment(two_page_pdf(), "illustration.pdf");
  if (kind == "page") return Response::html(kDocumentPage);
  if (kind == "html") {
    Response r =
        attachment("<!doctype html><html><body>not the document</body></html>", "page.html");
    r.content_type = "text/html";
    return r;
  }
  if (kind == "redirect") {
    Response r = Response::text(302, "");
    r.headers.emplace_back("Location", signin);
    return r;
  }
  if (kind == "loop") {
    Response r = Response::text(302, "");
    r.headers.emplace_back("Location", in.request.target);
    return r;
  }
  if (kind == "stall") {
    int ms = 0;
    try {
      ms = std::stoi(in.param("ms"));
    } catch (...) {
      ms = 5000;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(ms, 0, 20'000)));
    return attachment(two_page_pdf(), "slow.pdf");
  }
  if (kind == "limit") {
    std::string pdf = two_page_pdf();
    pdf.insert(9, kImportLimit - pdf.size(), ' ');  // after "%PDF-1.4\n"
    return attachment(std::move(pdf), "limit.pdf");
  }
  if (kind == "oversize") {
    std::string big = "%PDF-1.4\n";
    big.resize(kImportLimit + 1, ' ');
    if (in.param("length") == "none") {
      Response r;
      r.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nConnection: close\r\n\r\n" + big;
      return r;
    }
    return attachment(std::move(big), "big.pdf");
  }
  return not_found();
}

// A portal page that sends one road message and reports the reply, then
// follows the road's status until it stops running.
constexpr const char* kStartPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Road start</title></head><body><p>road</p><script>
(function () {
  var q = new URLSearchParams(location.search);
  var type = q.get('type');
  var msg = { type: type, url: q.get('url') };
  if (q.get('meta')) msg.meta = JSON.parse(q.get('meta'));
  function report(r) {
    return fetch('/__test/report', { method: 'POST', headers: { 'Content-Type': 'application/json' },
                                     body: JSON.stringify(r) });
  }
  function status() {
    window.__SHELL__.core.invoke('bg_message', { msg: { type: type + '-status' } }).then(function (s) {
      if (s && s.running) return setTimeout(status, 500);
      report({ kind: 'road-status', status: s });
    }, function (e) { report({ kind: 'road-status', error: String(e) }); });
  }
  function start() {
    if (!window.__SHELL__) return setTimeout(start, 100);
    window.__SHELL__.core.invoke('bg_message', { msg: msg }).then(function (reply) {
      report({ kind: 'road-start', reply: reply }).then(status);
    }, function (e) { report({ kind: 'road-start', error: String(e) }); });
  }
  start();
})();
</script></body></html>)HTML";

Response shelve(const Incoming& in, State& state) {
  auto meta = fw::parse_json(in.request.header("x-zav-meta"));
  const std::string& body = in.request.body;
  const bool pdf = body.size() >= 5 && body.compare(0, 5, "%PDF-") == 0;
  const int n = ++g_shelved;
  state.add_report({{"kind", "shelf"},
                    {"bytes", body.size()},
                    {"pdf", pdf},
                    {"type", in.request.header("content-type")},
                    {"meta", meta ? *meta : fw::Json(nullptr)}});
  if (!pdf) return Response::json(415, R"({"error":"not a pdf","ok":false})");
  return Response::json(
      200, fw::dump_json(fw::Json{{"id", "shelf-" + std::to_string(n)}, {"ok", true}}));
}

}  // namespace

void add_document_routes(RouteTable& table) {
  table.add("GET", "/webforms/streampdf.aspx",
            [](const Incoming& in, State&) { return by_kind(in, "/webforms/signin.aspx"); });
  table.add("GET", "/webforms/shell/streampdf.aspx", [](const Incoming&, State&) {
    return Response::html(
        "<!doctype html><html><head><title>Overlay</title></head><body>shell</body></html>");
  });
  table.add("GET", "/moo/wfw_imagefetch.aspx",
            [](const Incoming& in, State&) { return by_kind(in, "/moo/wfw_login.aspx"); });
  table.add("GET", "/moo/wfw_login.aspx", [](const Incoming&, State&) {
    return Response::html(
        "<!doctype html><html><head><title>WinFlex Web - Sign In</title></head><body><form>"
        "<input name=user><input type=password name=pw></form></body></html>");
  });
  table.add("GET", "/docroad/start",
            [](const Incoming&, State&) { return Response::html(kStartPage); });
  table.add("POST", "/api/illustration-pdf", shelve);
}

}  // namespace devserver
