// The cockpit's speech recognition needs the microphone. The cockpit webview
// answers its page's permission requests itself: audio capture for the
// cockpit's own origin is granted without a prompt, everything else is
// refused (webviews without an answer of their own refuse every request).

#include "input/services.h"

#include "base/address.h"
#include "base/evlog.h"
#include "cockpit_link/services.h"

namespace input {

namespace {

// The cockpit's answer to one permission request of its page: only audio
// capture, only for the cockpit's own origin.
bool speech_permission_granted(const fw::PermissionRequest& req) {
  if (req.kind != fw::PermissionKind::Microphone) return false;
  const auto cockpit = base::url_origin(cockpit_link::cockpit_url());
  const auto page = base::url_origin(req.url);
  return cockpit && page && *cockpit != "null" && *cockpit == *page;
}

}  // namespace

void grant_speech_recognition(fw::App& app) {
  if (!app.window("main")) return;
  auto cockpit = app.webview("cockpit");
  if (!cockpit) return;
  auto installed =
      cockpit->set_permission_handler([](fw::Webview&, const fw::PermissionRequest& req) {
        return speech_permission_granted(req);
      });
  base::evlog("speech-permission",
              fw::Json{{"class", "permission-request"}, {"ok", installed.ok()}});
}

}  // namespace input
