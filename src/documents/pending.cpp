// What the carrier documents do not do yet.

#include "documents/services.h"

namespace documents {

// Until the dock downloads are built a portal's download is refused, as if
// the tab had no handler: nothing lands on disk half-handled.
fw::DownloadHandler dock_on_download(fw::App&, std::string, std::string) {
  return [](fw::Webview&, fw::DownloadEvent&) { return false; };
}

}  // namespace documents
