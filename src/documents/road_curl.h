#pragma once
// The carrier documents' own curl runs: the WinFlex road's direct fetch and
// the import of the shown PDF, each with the portal's cookies and dressed as
// the browser. The address, the agent and the cookies travel only in curl's
// config (base/curl_request.h).

#include "base/curl_request.h"
#include "documents/post_pdf.h"
#include "documents/road_env.h"
#include "framework/result.h"

#include <string>
#include <string_view>

namespace documents {

inline constexpr const char* kBrowserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.4 "
    "Safari/605.1.15";

// Whether the WinFlex fetch of a document on `host` may run over plain http
// (a loopback or home-override host); every other fetch is https only.
bool plain_http_host(std::string_view host);

// A fetch of a carrier's document: https only, also across redirects (plain
// http too when `plain_http`), at most 10 redirects and 60 s, the import
// limit, the browser's agent and the Cookie header. curl drops our Cookie
// header when a redirect leaves the host.
base::CurlRequest carrier_document_request(const std::string& url, const std::string& cookie_header,
                                           bool plain_http);
// The WinFlex fetch: the document request, dressed as a top-level navigation.
base::CurlRequest winflex_fetch_request(const std::string& url, const std::string& cookie_header);

// Runs the WinFlex fetch with real curl; the body is capped at the import limit.
fw::Result<FetchAnswer> curl_fetch(const std::string& url, const std::string& cookie_header);

}  // namespace documents
