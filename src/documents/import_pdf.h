#pragma once
// The import of the PDF the active carrier's tab shows: fetched again by
// curl with the carrier's own cookies, judged, and posted to the server's
// shelf with its meta.

#include "framework/json.h"
#include "framework/platform.h"

#include <string>

namespace documents {

// One whole import; blocks a worker thread for up to the cookie wait, 60 s
// of curl and the post's 90 s. Answers {ok:false, why} or {carrier, id,
// ok:true}; never fails otherwise.
fw::Json carrier_import_pdf_now(fw::App& app, const std::string& client);

}  // namespace documents
