#pragma once
// Documents to the server's shelf, through the cockpit link's HTTP call (its
// session cookie, its quiet retry).

#include "cockpit_link/services.h"
#include "framework/json.h"

#include <cstdint>
#include <string>

namespace documents {

// The one post of a document to the server's shelf: POST
// /api/illustration-pdf under the cockpit address, the bytes as they are,
// Content-Type application/pdf and X-ZAV-Meta (the meta as compact JSON,
// keys sorted), within `max_s` seconds. Answers the status and body, or the
// transport's error text.
cockpit_link::HttpResult post_to_shelf(fw::App& app, const std::string& pdf, const fw::Json& meta,
                                       std::uint32_t max_s);

// The X-ZAV-Meta value: the meta as compact JSON on one line, object keys in
// byte order at every depth, non-ASCII text as its raw UTF-8.
std::string meta_header_value(const fw::Json& meta);

// Refused without a request when the bytes are empty or not a PDF. Writes
// "illustration-pdf" {bytes, meta_keys} before the request; answers
// {error, id, ok} when the server answered (ok: a 2xx status), {error, ok}
// when it did not. Blocking; never on the main thread.
fw::Json post_illustration_pdf(fw::App& app, const std::string& pdf, const fw::Json& meta);

}  // namespace documents
