#pragma once
// The companion's page printed to a PDF by WebKit, for the WinFlex road's
// last step. Only a page that loaded as a document (a 2xx answer of the
// vendor's host, no failed load) is printed.

#include "framework/clock.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <string>

namespace documents {

// The PDF bytes, or an error text. Worker threads only: waits at most 10 s
// for the page to settle and the main thread together, then 30 s for WebKit,
// on `clock`; a stop ends either wait at once.
fw::Result<std::string> moo_capture_rendered_pdf(fw::App& app,
                                                 const fw::Clock& clock = fw::real_clock());

// The companion's page-load handler: remembers how its last page loaded.
fw::PageLoadHandler companion_on_page_load(fw::App& app);

// Why the companion's page is no document to print, or none when it is.
std::optional<std::string> companion_page_refusal(fw::App& app);

}  // namespace documents
