/*
 * Sends a PDF held in memory to the server, its meta travelling in a header, and folds the outcome
 * into one JSON object. The bytes are checked and the record is written before the blocking HTTP
 * call, so a refused document causes neither a record nor a request.
 */
#include "documents/post_pdf.h"

#include "base/evlog.h"
#include "cockpit_link/services.h"
#include "documents/pdf_tests.h"

namespace documents {

namespace {

constexpr std::uint32_t kPostLimitS = 60;

fw::Json refused(const char* why) { return {{"error", why}, {"ok", false}}; }

// Null stands for a missing key and for a body that is no object, so a reply such as `[]` gives a
// null `id` and `error` instead of failing.
fw::Json member_or_null(const fw::Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? fw::Json(nullptr) : *it;
}

}  // namespace

std::string meta_header_value(const fw::Json& meta) { return fw::dump_json(meta); }

fw::Json post_illustration_pdf(fw::App& app, const std::string& pdf, const fw::Json& meta) {
  // Only a PDF goes on the shelf: a page could hand over anything.
  if (pdf.empty()) return refused("the document is empty");
  if (!is_pdf(pdf)) return refused("the document is not a PDF");
  // Stays an empty list when the meta is not an object.
  fw::Json keys = fw::Json::array();
  if (meta.is_object())
    for (const auto& [k, v] : meta.items()) keys.push_back(k);
  // The meta's values name the client; the record keeps only its keys.
  base::evlog("illustration-pdf", {{"bytes", pdf.size()}, {"meta_keys", keys}});
  auto answered =
      cockpit_link::http_call(app, "POST", "/api/illustration-pdf", pdf,
                              cockpit_link::Headers{{"Content-Type", "application/pdf"},
                                                    {"X-ZAV-Meta", meta_header_value(meta)}},
                              kPostLimitS);
  if (!answered) return {{"error", answered.error()}, {"ok", false}};
  auto body = fw::parse_json(answered->body);
  const fw::Json obj = body ? *body : fw::Json::object();
  // `ok` follows the status alone: a 200 whose body is not JSON answers ok true with a null `id`.
  return {{"error", member_or_null(obj, "error")},
          {"id", member_or_null(obj, "id")},
          {"ok", answered->status >= 200 && answered->status <= 299}};
}

}  // namespace documents
