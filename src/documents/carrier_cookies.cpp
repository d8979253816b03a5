/*
 * Builds a Cookie header for one host out of the webviews' shared store. carrier_cookie_header
 * waits for the store to be read, pick_carrier_cookies filters the list using nothing but its
 * arguments, and the outcome is logged as counts beside the host.
 */
#include "documents/carrier_cookies.h"

#include "base/address.h"
#include "base/curl_request.h"
#include "base/evlog.h"
#include "cockpit_link/services.h"
#include "framework/env.h"

#include <chrono>

namespace documents {

namespace {

constexpr std::chrono::seconds kLookupWait{6};

void log_miss(const std::string& host, const char* note) {
  base::evlog("import-cookies", {{"cookies", 0}, {"host", host}, {"note", note}});
}

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

CookiePick pick_carrier_cookies(const std::vector<fw::Cookie>& cookies, std::string_view host,
                                bool https_only, double now_s) {
  CookiePick pick;
  std::string header;
  for (const auto& c : cookies) {
    ++pick.listed;
    if (!base::cookie_domain_matches(c.domain, host)) continue;
    if (base::config_text_problem(c.name) || base::config_text_problem(c.value)) continue;
    if (c.secure && !https_only) continue;
    // A cookie without an expiry passes; one whose expiry equals now_s is already dropped.
    if (c.expires && *c.expires <= now_s) continue;
    // The count before the increment is tested, so the first cookie gets no separator: a=1; b=2.
    if (pick.taken++) header += "; ";
    header += c.name + "=" + c.value;
  }
  if (pick.taken) pick.header = std::move(header);
  return pick;
}

std::optional<std::string> carrier_cookie_header(fw::App& app, const std::string& host,
                                                 bool https_only) {
  if (host.empty()) return std::nullopt;
  if (fw::env_get("SIMULATE_IMPORT_NO_SESSION") == std::optional<std::string>("1")) {
    log_miss(host, "simulated_empty");
    return std::nullopt;
  }
  auto read = cockpit_link::read_cookie_store(app, kLookupWait);
  // An empty store is not a miss here: it goes through the pick and is logged with store 0, and
  // the caller gets no header.
  if (!read.cookies) {
    log_miss(host, read.why == "timeout" ? "timed_out" : read.why.c_str());
    return std::nullopt;
  }
  CookiePick pick = pick_carrier_cookies(*read.cookies, host, https_only, now_seconds());
  base::evlog("import-cookies", {{"cookies", pick.taken}, {"host", host}, {"store", pick.listed}});
  return std::move(pick.header);
}

}  // namespace documents
