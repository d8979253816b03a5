// The cockpit's still picture of the docked portal: a PNG as a data address.

#include "documents/services.h"

#include "base/base64.h"
#include "documents/shots.h"

namespace documents {

namespace command {

fw::Result<fw::Json> carrier_still(fw::App& app) {
  auto self = app.shared_from_this();
  auto done =
      app.runtime().block_on([self] { return snapshot_carrier(*self, fw::ImageFormat::Png); });
  if (!done) return fw::Json{{"ok", false}, {"why", done.error()}};
  if (!*done) return fw::Json{{"ok", false}, {"why", done->error()}};
  return fw::Json{{"ok", true}, {"src", "data:image/png;base64," + base::base64_encode(**done)}};
}

}  // namespace command

}  // namespace documents
