/*
 * Builds the curl requests for carrier documents and runs the WinFlex fetch. winflex_fetch_request
 * starts from the common carrier request, so both share its protocol, redirect, time and size
 * limits, and changes only the headers. curl_fetch runs the result and sorts curl's outcome into a
 * FetchAnswer.
 */
#include "documents/road_curl.h"

#include "base/address.h"
#include "base/loopback.h"
#include "documents/pdf_tests.h"
#include "documents/road_hosts.h"

namespace documents {

namespace {

constexpr std::chrono::seconds kFetchLimit{60};

}  // namespace

bool plain_http_host(std::string_view host) {
  return base::is_loopback_host(host) || is_home_override_host(host);
}

base::CurlRequest carrier_document_request(const std::string& url, const std::string& cookie_header,
                                           bool plain_http) {
  // The leading "=" makes curl's protocol list exact: what it does not name is refused.
  return {.url = url,
          .headers = {{"Cookie", cookie_header}},
          .user_agent = kBrowserAgent,
          .protocols = plain_http ? "=http,https" : "=https",
          .max_redirs = 10,
          .max_time = kFetchLimit,
          .max_filesize = kImportLimit,
          .show_errors = true};
}

base::CurlRequest winflex_fetch_request(const std::string& url, const std::string& cookie_header) {
  auto request = carrier_document_request(url, cookie_header,
                                          plain_http_host(base::url_host(url).value_or("")));
  // Replaces the whole header list, so the cookie has to be named again or the request would go
  // out without its session.
  request.headers = {
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Site", "same-origin"},
      {"Sec-Fetch-User", "?1"},
      {"Accept", "text/html,application/xhtml+xml,application/pdf,application/xml;q=0.9,*/*;q=0.8"},
      {"Cookie", cookie_header},
  };
  return request;
}

fw::Result<FetchAnswer> curl_fetch(const std::string& url, const std::string& cookie_header) {
  const auto request = winflex_fetch_request(url, cookie_header);
  auto config = base::curl_config(request);
  if (!config) return fw::err(config.error());
  // The backstop comes 10 s after curl's own 60 s limit, so curl normally ends by itself and
  // leaves an exit code to read.
  auto ran = base::run_curl(
      request, std::move(*config),
      {.max_body = kImportLimit, .backstop = kFetchLimit + std::chrono::seconds(10)});
  FetchAnswer answer;
  if (!ran) return answer;  // curl could not be started
  answer.started = true;
  answer.over_limit = ran->over_cap;
  // Says only that the transfer completed; the HTTP status is kept apart in `http_code` for the
  // caller to judge.
  answer.finished = ran->exit_code == 0 && !ran->timed_out;
  answer.http_code = static_cast<std::uint16_t>(ran->status);
  // A body over the limit is dropped, leaving `over_limit` with an empty `body`.
  if (!answer.over_limit) answer.body = std::move(ran->body);
  return answer;
}

}  // namespace documents
