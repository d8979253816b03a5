#include "documents/roads.h"

#include "base/evlog.h"
#include "cockpit/services.h"
#include "documents/carrier_cookies.h"
#include "documents/document_messages.h"
#include "documents/esign_stamp.h"
#include "documents/road_curl.h"
#include "documents/road_fg.h"
#include "documents/road_hosts.h"
#include "documents/road_moo.h"
#include "documents/road_state.h"
#include "documents/render_capture.h"
#include "documents/services.h"

#include <string>

namespace documents {

RoadEnv default_road_env(std::shared_ptr<fw::App> app) {
  RoadEnv env;
  env.post = [](const std::string& pdf, const fw::Json& meta) { return post_illustration_pdf(pdf, meta); };
  std::weak_ptr<fw::App> weak = app;
  // A Secure cookie goes only to a fetch that curl holds to https.
  env.cookie_header = [weak](const std::string& host) -> std::optional<std::string> {
    auto app = weak.lock();
    if (!app) return std::nullopt;
    return carrier_cookie_header(*app, host, !plain_http_host(host));
  };
  env.fetch = [](const std::string& url, const std::string& cookie) { return curl_fetch(url, cookie); };
  env.capture = [weak]() -> fw::Result<std::string> {
    auto app = weak.lock();
    if (!app) return fw::err("no main window");
    return moo_capture_rendered_pdf(*app);
  };
  return env;
}

void install() {
  cockpit::set_document_messages(
      [](fw::App& app, const fw::Caller& caller, const fw::Json& msg) -> std::optional<fw::Json> {
        if (auto answer = road_message(app, caller, msg)) return answer;
        return download_message(app, caller, msg);
      });
  cockpit::DocumentHandoffs handoffs;
  handoffs.note_esign_status = [](fw::App& app, const fw::Json& payload) {
    note_esign_status(context::wiring(app), payload);
  };
  handoffs.maybe_shot_on_status = [](fw::App& app, const fw::Json& payload) { maybe_shot_on_status(app, payload); };
  handoffs.snapshot_tab = [](fw::App& app, const std::string& label, bool jpeg) {
    return snapshot_tab(app, label, jpeg ? fw::ImageFormat::Jpeg : fw::ImageFormat::Png);
  };
  cockpit::set_document_handoffs(std::move(handoffs));
}

std::optional<fw::Json> road_message(fw::App& app, const fw::Caller& caller, const fw::Json& msg) {
  if (!msg.is_object() || !msg.contains("type") || !msg["type"].is_string()) return std::nullopt;
  const std::string type = msg["type"].get<std::string>();
  const bool fg = type == "zav-fg-docroad" || type == "zav-fg-docroad-status";
  const bool moo = type == "zav-moo-docroad" || type == "zav-moo-docroad-status";
  if (!fg && !moo) return std::nullopt;
  if (!sender_is_carrier(caller, fg ? "fg" : "moo")) {
    base::evlog(fg ? "fgread2-road" : "moo-docroad", {{"at", "refused-sender"},
                                                      {"origin", caller.origin.scheme + "://" + caller.origin.host},
                                                      {"type", type},
                                                      {"webview", caller.webview}});
    return foreign_sender_reply();
  }
  if (type == "zav-fg-docroad-status" || type == "zav-moo-docroad-status") return fgread2_status();
  auto shared = app.shared_from_this();
  if (fg) return fgread2_start(shared, msg, default_road_env(shared));
  return moo_docroad_start(shared, msg, default_road_env(shared));
}

}  // namespace documents
