// The far end of an import of the shown PDF: a carrier portal page that
// sets the carrier's session cookie and shows a PDF inside itself
// (/import/portal), and the PDF, which only a caller with that cookie gets
// (/import/doc.pdf; 403 otherwise). Each fetch of the PDF is reported as
// {kind: "import-doc", cookie (whether the session cookie came), agent}.
// With `kind=html` the document route answers a web page instead.
#include "devserver/routes.h"

#include <string>

namespace devserver {

namespace {

constexpr const char* kImportCookie = "carrier_sess=import-secret-77";

std::string import_pdf() {
  const std::string text = "BT /F1 14 Tf 72 700 Td (Imported illustration) Tj ET";
  return "%PDF-1.4\n"
         "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
         "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
         "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 "
         "4 0 R >> >> "
         "/Contents 5 0 R >> endobj\n"
         "4 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
         "5 0 obj << /Length " +
         std::to_string(text.size()) + " >> stream\n" + text +
         "\nendstream endobj\n"
         "trailer << /Root 1 0 R >>\n%%EOF\n";
}

constexpr const char* kPortalPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Carrier illustration</title></head>
<body><h1>Illustration</h1><embed type="application/pdf" src="/import/doc.pdf" width="400" height="300">
</body></html>)HTML";

}  // namespace

void add_import_routes(RouteTable& table) {
  table.add("GET", "/import/portal", [](const Incoming&, State&) {
    Response r = Response::html(kPortalPage);
    r.headers.emplace_back("Set-Cookie", std::string(kImportCookie) + "; Path=/");
    return r;
  });
  table.add("GET", "/import/doc.pdf", [](const Incoming& in, State& state) {
    const bool cookie = in.request.header("cookie").find(kImportCookie) != std::string::npos;
    state.add_report(
        {{"kind", "import-doc"}, {"cookie", cookie}, {"agent", in.request.header("user-agent")}});
    if (!cookie) return Response::text(403, "no session");
    if (in.param("kind") == "html") return Response::html("<!doctype html><p>not the document</p>");
    Response r;
    r.status = 200;
    r.content_type = "application/pdf";
    r.body = import_pdf();
    return r;
  });
}

}  // namespace devserver
