#include "documents/import_pdf.h"

#include "base/address.h"
#include "base/curl_request.h"
#include "base/evlog.h"
#include "base/private_files.h"
#include "base/scrub.h"
#include "base/text.h"
#include "documents/carrier_cookies.h"
#include "documents/import_target.h"
#include "documents/pdf_tests.h"
#include "documents/post_pdf.h"
#include "documents/road_curl.h"
#include "documents/services.h"
#include "framework/env.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace documents {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kPostLimit_s = 90;

fw::Json refuse(const char* why) { return {{"ok", false}, {"why", why}}; }

}  // namespace

fw::Json carrier_import_pdf_now(fw::App& app, const std::string& client_text) {
  const std::string client = fw::trim_ws(client_text);
  if (client.empty()) return refuse("no_client");
  auto target = import_target(app);
  if (!target) return {{"ok", false}, {"why", target.error()}};
  const std::string& carrier = target->carrier;
  const std::string& url = target->url;
  const std::string short_url = base::redact_url(url);

  // Made now, empty and private, so curl writes into a file only we can read.
  auto output = base::private_temp_file("zav-import", "");
  if (!output) return refuse("fetch_failed");

  const std::string host = base::url_host(url).value_or("");
  const bool plain_http = import_plain_http(url);
  auto cookie = carrier_cookie_header(app, host, !plain_http);
  if (!cookie) {
    base::evlog("import-no-session", {{"host", host}});
    return refuse("no_session");
  }
  // Redirects keep to https (plain http only for a loopback address in the
  // local fill-test mode); the body goes to the private file.
  auto request = carrier_document_request(url, *cookie, plain_http);
  request.output_file = (*output)->path();
  auto config = base::curl_config(request);
  if (!config) {
    base::evlog("import-cookie-config-failed", {{"error", config.error()}});
    return refuse("no_session");
  }

  auto ran = base::run_curl(request, std::move(*config), {.backstop = std::chrono::seconds(70)});
  if (!ran) return refuse("fetch_failed");
  // curl refuses a declared length over the limit before any head reaches
  // its dump, so this comes before the status.
  if (ran->exit_code == base::kCurlTooLarge) return refuse("too_large");
  const int code = ran->status;
  if (code < 200 || code > 299) {
    base::evlog("import-fetch-refused", {{"status", code}, {"url", short_url}});
    return refuse("fetch_failed");
  }
  // A transfer curl did not finish may hold any part of the document.
  if (ran->exit_code != 0 || ran->timed_out) {
    base::evlog("import-fetch-cut",
                {{"exit", ran->exit_code}, {"status", code}, {"url", short_url}});
    return refuse("fetch_failed");
  }
  // Judged on disk first: an over-large file is never read.
  std::error_code ec;
  const std::uintmax_t size = fs::file_size((*output)->path(), ec);
  if (ec) return refuse("fetch_failed");
  if (size > kImportLimit) return refuse("too_large");
  std::string document;
  {
    std::ifstream in((*output)->path(), std::ios::binary);
    if (!in) return refuse("fetch_failed");
    document.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad() || document.size() != size) return refuse("fetch_failed");
  }
  if (!is_pdf(document)) {
    base::evlog("import-not-a-pdf", {{"bytes", document.size()}, {"url", short_url}});
    return refuse("not_pdf");
  }
  // From here on the document lives only in memory.
  output->reset();

  const fw::Json meta = {
      {"carrier", carrier}, {"client", client}, {"source", "agent_import"}, {"source_url", url}};
  base::evlog("illustration-import",
              {{"bytes", document.size()}, {"carrier", carrier}, {"url", short_url}});
  auto posted = post_to_shelf(app, document, meta, kPostLimit_s);
  if (!posted) {
    base::evlog("import-store-failed", {{"error", posted.error()}});
    return refuse("store_failed");
  }
  if (posted->status < 200 || posted->status > 299) {
    base::evlog("import-store-refused",
                {{"body", base::first_chars(posted->body, 200)}, {"status", posted->status}});
    return refuse("store_failed");
  }
  const std::string body = fw::trim_ws(posted->body);
  auto parsed = body.empty() ? std::nullopt : fw::parse_json(body);
  fw::Json id = nullptr;
  if (parsed && parsed->is_object())
    if (auto it = parsed->find("id"); it != parsed->end()) id = *it;
  return {{"carrier", carrier}, {"id", id}, {"ok", true}};
}

}  // namespace documents
