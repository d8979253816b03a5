#include "shell/cockpit_handlers.h"

#include "base/evlog.h"
#include "base/folders.h"
#include "base/scrub.h"
#include "base/text.h"
#include "cockpit_link/services.h"
#include "dock/services.h"
#include "documents/services.h"
#include "framework/env.h"

#include <algorithm>

namespace shell {

namespace fs = std::filesystem;

namespace {

// The scheme of an address, lower case: a letter, then letters, digits,
// '+', '-' or '.', up to the first ':'. The engine hands over serialised
// addresses whose queries may hold characters that a strict URI parser
// refuses ('|', '`'), and those must still reach the opener.
std::string scheme_of(const std::string& address) {
  auto colon = address.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string s = address.substr(0, colon);
  if (!fw::ascii::is_alpha(s[0])) return {};
  for (char c : s)
    if (!fw::ascii::is_alnum(c) && c != '+' && c != '-' && c != '.') return {};
  return base::ascii_lower(s);
}

}  // namespace

std::optional<fs::path> downloads_dir() {
  auto home = fw::env_get("HOME");
  if (!home || home->empty()) return std::nullopt;
  return base::downloads_folder(*home);
}

std::string download_file_name(const std::string& proposed) {
  std::string name = proposed;
  if (auto slash = name.find_last_of('/'); slash != std::string::npos)
    name = name.substr(slash + 1);
  // "." and ".." would name the folder or its parent, not a file in it.
  if (name.empty() || name == "." || name == ".." || !fw::valid_utf8(name))
    return kDefaultDownloadName;
  return name;
}

fw::NewWindowDecision cockpit_new_window(fw::App& app, fw::Webview&,
                                         const fw::NewWindowRequest& request) {
  const std::string scheme = scheme_of(request.url);
  const bool hand_off = scheme == "https" || scheme == "mailto";
  if (hand_off) cockpit_link::open_in_system_browser(app, request.url);
  base::evlog("cockpit-new-window", fw::Json{{"action", hand_off ? "handed-off" : "denied"},
                                             {"url", base::redact_url(request.url)}});
  return fw::NewWindowDecision::deny();
}

fw::DownloadHandler cockpit_download_handler(std::weak_ptr<fw::App> app) {
  return [app = std::move(app)](fw::Webview&, fw::DownloadEvent& event) -> bool {
    if (event.stage == fw::DownloadStage::Requested) {
      const std::string proposed =
          event.suggested_name.empty() ? event.destination : event.suggested_name;
      const std::string name = download_file_name(proposed);
      if (auto folder = downloads_dir()) {
        // A missing Downloads folder would fail the download; make it.
        std::error_code ec;
        fs::create_directories(*folder, ec);
        event.destination = documents::unique_in(*folder, name).string();
      }
      base::evlog("cockpit-download", fw::Json{{"action", "accepted"},
                                               {"url", base::redact_url(event.url)},
                                               {"to", event.destination}});
      return true;
    }
    base::evlog("cockpit-download", fw::Json{{"action", event.success ? "finished" : "failed"},
                                             {"url", base::redact_url(event.url)},
                                             {"to", event.destination}});
    if (auto a = app.lock())
      a->emit("zav-download", fw::Json{{"ok", event.success}, {"path", event.destination}},
              dock::cockpit_page);
    return true;
  };
}

}  // namespace shell
