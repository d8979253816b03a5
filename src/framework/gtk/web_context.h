#pragma once
// The one web context all webviews share: its website data store, cookies,
// our local URI scheme and the web-process extension folder.

#include "framework/assets.h"
#include "framework/glib_ptr.h"
#include "framework/result.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

namespace fw::gtk {

struct WebContextParts {
  GObjectPtr<WebKitWebsiteDataManager> data;
  GObjectPtr<WebKitWebContext> context;
  std::string webext_dir;  // the folder handed to each new web process
};

struct WebContextConfig {
  std::string data_dir;    // empty: an ephemeral store
  std::string webext_dir;  // empty: next to the executable, then the build folder
  std::shared_ptr<const Assets> assets;
};

struct MemoryPressureFree {
  void operator()(WebKitMemoryPressureSettings* s) const {
    webkit_memory_pressure_settings_free(s);
  }
};
using MemoryPressurePtr = std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureFree>;

// What each web process of the context is held to: a page navigated all
// day gives its engine caches back long before the machine runs short.
MemoryPressurePtr web_process_memory_pressure();

// Builds the context. ITP is off and the scheme is registered before any
// webview can exist, so no page ever sees another configuration.
Result<WebContextParts> make_web_context(const WebContextConfig& config);

// The extension folder: `configured` when set, else <dir of the executable>/webext
// when it holds a module, else the folder the build wrote it to.
std::string find_webext_dir(const std::string& configured);

// Serves one request of our local scheme from `assets` (main thread).
void serve_local_request(const Assets* assets, WebKitURISchemeRequest* request);

}  // namespace fw::gtk
