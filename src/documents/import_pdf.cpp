#include "documents/import_pdf.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/scrub.h"
#include "base/text.h"
#include "cockpit/services.h"
#include "documents/carrier_cookies.h"
#include "documents/import_target.h"
#include "documents/pdf_tests.h"
#include "documents/post_pdf.h"
#include "documents/road_curl.h"
#include "documents/services.h"
#include "framework/env.h"
#include "framework/process.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace documents {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kPostLimit_s = 90;
constexpr int kCurlMaxFilesizeExit = 63;  // curl's "maximum file size exceeded"

fw::Json refuse(const char* why) { return {{"ok", false}, {"why", why}}; }

// curl's command line holds no address and no cookie: both are in its
// config. Redirects keep to https (plain http only for a loopback address in
// the local fill-test mode); curl drops a Cookie header of ours when a
// redirect leaves the host.
std::vector<std::string> import_arguments(bool plain_http, const fs::path& out, const fs::path& config) {
  const std::string protocols = plain_http ? "=http,https" : "=https";
  return {"curl", "-sS", "-L", "--globoff", "--proto", protocols, "--proto-redir", protocols, "--max-time", "60",
          "--max-redirs", "10", "--max-filesize", std::to_string(kImportLimit), "-A", kBrowserAgent, "-o",
          out.string(), "-w", "%{http_code}", "-K", config.string()};
}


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
  auto output = cockpit::private_temp_file("zav-import", "");
  if (!output) return refuse("fetch_failed");

  const std::string host = base::url_host(url).value_or("");
  const bool plain_http = import_plain_http(url);
  auto cookie = carrier_cookie_header(app, host, !plain_http);
  if (!cookie) {
    base::evlog("import-no-session", {{"host", host}});
    return refuse("no_session");
  }
  auto config = write_curl_config({{"url", url}, {"header", "Cookie: " + *cookie}});
  if (!config) {
    base::evlog("import-cookie-config-failed", {{"error", config.error()}});
    return refuse("no_session");
  }

  fw::ProcessOptions opts;
  opts.timeout = std::chrono::seconds(70);
  opts.capture_stdout = true;
  opts.max_output = 64;
  auto ran = fw::run_process(import_arguments(plain_http, (*output)->path(), (*config)->path()), opts);
  if (!ran) return refuse("fetch_failed");
  const std::uint16_t code = cockpit::read_status(fw::trim_ws(ran->out)).value_or(0);
  if (code < 200 || code > 299) {
    base::evlog("import-fetch-refused", {{"status", code}, {"url", short_url}});
    return refuse("fetch_failed");
  }
  // A transfer curl did not finish may hold any part of the document.
  if (ran->exit_code == kCurlMaxFilesizeExit) return refuse("too_large");
  if (ran->exit_code != 0 || ran->timed_out) {
    base::evlog("import-fetch-cut", {{"exit", ran->exit_code}, {"status", code}, {"url", short_url}});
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
  config->reset();
  output->reset();

  const fw::Json meta = {{"carrier", carrier}, {"client", client}, {"source", "agent_import"}, {"source_url", url}};
  base::evlog("illustration-import", {{"bytes", document.size()}, {"carrier", carrier}, {"url", short_url}});
  auto posted = post_to_shelf(document, meta, kPostLimit_s);
  if (!posted) {
    base::evlog("import-store-failed", {{"error", posted.error()}});
    return refuse("store_failed");
  }
  if (posted->status < 200 || posted->status > 299) {
    base::evlog("import-store-refused", {{"body", base::first_chars(posted->body, 200)}, {"status", posted->status}});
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
