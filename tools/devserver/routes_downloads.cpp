// Portal downloads for the dock's tests: a PDF and a page served as
// attachments (/dl/quote.pdf, /dl/page.html), the PDF under a name of
// ?bytes= bytes (/dl/long.pdf, 300 by default, 40 to 4000), a beacon the page calls if it
// is ever run (/dl/beacon, reported as {kind: "dl-beacon"}), a PDF whose
// body stops halfway and hangs there for ?ms= (/dl/slow.pdf, 30 s by
// default, at most 120 s: a download still running), and a shelf
// that refuses every post (/errshelf/api/illustration-pdf), reached by
// pointing the cockpit address at /errshelf, and one whose refusal is a long
// error page of a proxy, in more than one script (/pageshelf/...).

#include "devserver/routes.h"
#include "devserver/state.h"

#include <algorithm>
#include <cstdlib>

namespace devserver {

namespace {

std::string one_page_pdf() {
  std::string pdf = "%PDF-1.4\n";
  pdf += "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  pdf += "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n";
  pdf +=
      "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 4 0 "
      "R >> >> "
      "/Contents 5 0 R >> endobj\n";
  pdf += "4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n";
  const std::string text = "BT /F1 18 Tf 72 720 Td (Quote) Tj ET";
  pdf += "5 0 obj << /Length " + std::to_string(text.size()) + " >> stream\n" + text +
         "\nendstream endobj\n";
  pdf += "trailer << /Root 1 0 R >>\n%%EOF\n";
  return pdf;
}

Response attached(std::string type, std::string body, const std::string& name) {
  Response r;
  r.content_type = std::move(type);
  r.body = std::move(body);
  r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + name + "\"");
  return r;
}

constexpr const char* kBeaconPage =
    "<!doctype html><html><head><title>Saved page</title>"
    "<script>fetch('/dl/beacon',{mode:'no-cors'});</script></head>"
    "<body><img src=\"/dl/beacon?img=1\">saved</body></html>";

}  // namespace

void add_download_routes(RouteTable& table) {
  table.add("GET", "/dl/quote.pdf", [](const Incoming&, State&) {
    return attached("application/pdf", one_page_pdf(), "Quote Summary.pdf");
  });
  table.add("GET", "/dl/long.pdf", [](const Incoming& in, State&) {
    std::size_t bytes = 300;
    if (const std::string b = in.param("bytes"); !b.empty())
      bytes = std::strtoul(b.c_str(), nullptr, 10);
    bytes = std::clamp<std::size_t>(bytes, 40, 4000);
    std::string stem = "Long Quote Summary ";
    stem.resize(bytes - 4, 'q');
    return attached("application/pdf", one_page_pdf(), stem + ".pdf");
  });
  table.add("GET", "/dl/slow.pdf", [](const Incoming& in, State&) {
    long ms = 30'000;
    if (const std::string m = in.param("ms"); !m.empty()) ms = std::strtol(m.c_str(), nullptr, 10);
    // Past the first 512 bytes, which WebKit sniffs before it decides.
    std::string pdf = one_page_pdf();
    pdf.insert(9, "%" + std::string(8192, 'z') + "\n");
    Response r;
    r.raw = "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: " +
            std::to_string(pdf.size()) +
            "\r\nContent-Disposition: attachment; filename=\"slow.pdf\"\r\nConnection: "
            "close\r\n\r\n" +
            pdf.substr(0, pdf.size() / 2);
    r.hold_open = std::chrono::milliseconds(std::clamp(ms, 0L, 120'000L));
    return r;
  });
  table.add("GET", "/dl/page.html", [](const Incoming&, State&) {
    return attached("text/html", kBeaconPage, "Saved Page.html");
  });
  table.add("GET", "/dl/beacon", [](const Incoming& in, State& state) {
    state.add_report({{"kind", "dl-beacon"}, {"img", in.param("img")}});
    return Response::text(200, "ok");
  });
  table.add("POST", "/errshelf/api/illustration-pdf", [](const Incoming&, State&) {
    return Response::json(500, R"({"error":"duplicate","id":7})");
  });
  table.add("POST", "/pageshelf/api/illustration-pdf", [](const Incoming&, State&) {
    std::string page = "<!doctype html><html><head><title>Error</title></head><body>";
    for (int i = 0; i < 40; ++i) page += "<p>Ошибка сервера — 服务器错误</p>";
    Response r = Response::text(500, page + "</body></html>");
    r.content_type = "text/html; charset=utf-8";
    return r;
  });
}

}  // namespace devserver
