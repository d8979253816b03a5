#pragma once
// The one post of a document to the server's shelf: POST
// /api/illustration-pdf under the cockpit address, through the cockpit
// link's HTTP call (its session cookie, its quiet retry), with the
// document's meta in the X-ZAV-Meta header.

#include "framework/json.h"

#include <string>

namespace documents {

// The X-ZAV-Meta value: the meta as compact JSON on one line, object keys in
// byte order at every depth, non-ASCII text as its raw UTF-8.
std::string meta_header_value(const fw::Json& meta);

// Refused without a request when the bytes are empty or not a PDF. Writes
// "illustration-pdf" {bytes, meta_keys} before the request; answers
// {error, id, ok} when the server answered (ok: a 2xx status), {error, ok}
// when it did not. Blocking; never on the main thread.
fw::Json post_illustration_pdf(const std::string& pdf, const fw::Json& meta);

}  // namespace documents
