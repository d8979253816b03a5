#include "documents/carrier_cookies.h"

#include "base/evlog.h"
#include "framework/env.h"

#include <chrono>

namespace documents {

namespace {

constexpr std::chrono::seconds kLookupWait{6};

bool holds_control_byte(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

void log_miss(const std::string& host, const char* note) {
  base::evlog("import-cookies", {{"cookies", 0}, {"host", host}, {"note", note}});
}

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

CookiePick pick_carrier_cookies(const std::vector<fw::Cookie>& cookies, std::string_view host, bool https_only,
                                double now_s) {
  CookiePick pick;
  std::string header;
  for (const auto& c : cookies) {
    ++pick.listed;
    if (!cockpit::cookie_domain_matches(c.domain, host)) continue;
    if (holds_control_byte(c.name) || holds_control_byte(c.value)) continue;
    if (c.secure && !https_only) continue;
    if (c.expires && *c.expires <= now_s) continue;
    if (pick.taken++) header += "; ";
    header += c.name + "=" + c.value;
  }
  if (pick.taken) pick.header = std::move(header);
  return pick;
}

std::optional<std::string> carrier_cookie_header(fw::App& app, const std::string& host, bool https_only) {
  if (host.empty()) return std::nullopt;
  if (fw::env_get("SIMULATE_IMPORT_NO_SESSION") == std::optional<std::string>("1")) {
    log_miss(host, "simulated_empty");
    return std::nullopt;
  }
  auto read = cockpit::read_cookie_store(app, kLookupWait);
  if (!read.cookies) {
    log_miss(host, read.why == "timeout" ? "timed_out" : read.why.c_str());
    return std::nullopt;
  }
  CookiePick pick = pick_carrier_cookies(*read.cookies, host, https_only, now_seconds());
  base::evlog("import-cookies", {{"cookies", pick.taken}, {"host", host}, {"store", pick.listed}});
  return std::move(pick.header);
}

std::string curl_config_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

fw::Result<std::unique_ptr<cockpit::TempCleanup>> write_curl_config(const CurlOptions& options) {
  std::string text;
  for (const auto& [name, value] : options) text += name + " = \"" + curl_config_escape(value) + "\"\n";
  return cockpit::private_temp_file("zav-curl", text);
}

fw::Result<std::unique_ptr<cockpit::TempCleanup>> write_curl_header_config(const std::string& header) {
  return write_curl_config({{"header", header}});
}

}  // namespace documents
