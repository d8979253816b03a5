#pragma once
// The page reports of the dock's portal tabs, as the command table decodes them.

#include "framework/json.h"
#include "framework/result.h"

#include <optional>
#include <string>

namespace dock {

// What a page inside a docked portal tab reports about itself: the argument
// `info` of `carrier_page`.
struct PageInfo {
  std::string href;                    // the page's full address
  std::string title;                   // "" when the page has none
  bool has_password = false;           // a visible password box
  bool ready = false;                  // the document has finished loading
  std::optional<double> cookie_age;    // seconds since the marker cookie's stamp
  std::optional<std::string> pdf_url;  // a PDF the page shows inside itself
  std::optional<bool> touched;         // a real key, pointer, touch or paste reached it
  bool operator==(const PageInfo&) const = default;
};

// Reads the record from its JSON value: an object with the keys `href`,
// `title`, `hasPassword` (required), `ready`, `cookieAge`, `pdfUrl` and
// `touched` (optional; null leaves the last three unset), or an array of
// five to seven elements in that order. Other keys are ignored. The error is
// the reason the call fails with; the expectation texts "struct PageInfo",
// "struct PageInfo with 7 elements" and "fewer elements in array" are the
// record's own.
fw::Result<PageInfo> decode_page_info(const fw::Json& value);

}  // namespace dock
