// Whether an import would find a target now, without fetching anything; and
// the cockpit's import command, which runs the import on a blocking worker.

#include "base/evlog.h"
#include "base/guarded.h"
#include "dock/services.h"
#include "documents/import_pdf.h"
#include "documents/import_target.h"
#include "documents/services.h"
#include "documents/state.h"

namespace documents {

namespace command {

// Finding no target is an ordinary answer here: `ok` stays true, `ready` turns false and `why`
// carries the code, so the fw::Result itself never holds an error.
fw::Result<fw::Json> carrier_import_peek(fw::App& app) {
  auto target = import_target(app);
  fw::Json reply;
  fw::Json record;
  if (target) {
    const std::string shown = dock::pretty_url(target->url);
    reply = {{"carrier", target->carrier}, {"ok", true}, {"ready", true}, {"url", shown}};
    record = {{"dock", target->carrier}, {"ready", true}, {"url", shown}};
  } else {
    reply = {{"ok", true}, {"ready", false}, {"why", target.error()}};
    record = {{"dock", dock::dock_view(app).active}, {"ready", false}, {"why", target.error()}};
  }
  // The record's text is the compare key: repeated peeks with the same outcome log once, and a
  // change of carrier, readiness, shown address or why code logs again.
  const std::string text = fw::dump_json(record);
  bool changed = false;
  {
    // The lock covers just the compare and the store; the log write comes after its release.
    auto last = state(app).LAST_PEEK.lock();
    if (*last != text) {
      *last = text;
      changed = true;
    }
  }
  if (changed) base::evlog("import-peek", std::move(record));
  return reply;
}

// Waits until the worker is done; `self` keeps the app alive for the job. A job that fails to run
// becomes the why code "generic".
fw::Result<fw::Json> carrier_import_pdf(fw::App& app, const std::string& client) {
  auto self = app.shared_from_this();
  auto done =
      app.runtime().block_on([self, client] { return carrier_import_pdf_now(*self, client); });
  if (done) return std::move(*done);
  base::evlog("import-thread-failed", {{"error", done.error()}});
  return fw::Json{{"ok", false}, {"why", "generic"}};
}

}  // namespace command

}  // namespace documents
