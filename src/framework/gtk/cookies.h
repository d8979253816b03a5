#pragma once
// Reads of the shared website data store's cookies.

#include "framework/platform.h"

#include <webkit2/webkit2.h>

namespace fw::gtk {

// Asks the store for every cookie; `done` runs on the main thread when the
// store answers (main thread).
void read_all_cookies(WebKitWebsiteDataManager* data, CookiesDone done);

}  // namespace fw::gtk
