// The one request that puts a document on the server's shelf.

#include "documents/post_pdf.h"

namespace documents {

cockpit_link::HttpResult post_to_shelf(fw::App& app, const std::string& pdf, const fw::Json& meta,
                                       std::uint32_t max_s) {
  return cockpit_link::http_call(
      app, "POST", "/api/illustration-pdf", pdf,
      {{"Content-Type", "application/pdf"}, {"X-ZAV-Meta", fw::dump_json(meta)}}, max_s);
}

}  // namespace documents
