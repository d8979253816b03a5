/*
 * Connects the two document roads to the cockpit link: it builds the environment a road works with
 * and fills the message table and hand-offs that the link takes over. A start message that passes
 * its sender rule gets a fresh environment and goes to its road's start function, while a status
 * message only reads the shared road state. A message from a refused sender is logged and gets the
 * foreign-sender reply.
 */
#include "documents/roads.h"

#include "base/evlog.h"
#include "cockpit_link/services.h"
#include "documents/carrier_cookies.h"
#include "documents/companion.h"
#include "documents/document_messages.h"
#include "documents/esign_stamp.h"
#include "documents/render_capture.h"
#include "documents/road_curl.h"
#include "documents/road_fg.h"
#include "documents/road_hosts.h"
#include "documents/road_moo.h"
#include "documents/road_state.h"
#include "documents/services.h"
#include "documents/shots.h"

#include <string>

namespace documents {

RoadEnv default_road_env(const std::shared_ptr<fw::App>& app) {
  RoadEnv env;
  // The callbacks hold the application weakly, so an environment kept by a road does not keep it
  // alive. Those that need it lock this pointer for one call and, once it is gone, answer with a
  // failure of their own: an error reply, no cookie header, or an error result.
  std::weak_ptr<fw::App> weak = app;
  env.post = [weak](const std::string& pdf, const fw::Json& meta) -> fw::Json {
    auto app = weak.lock();
    if (!app) return {{"error", fw::loop_ended_text()}, {"ok", false}};
    return post_illustration_pdf(*app, pdf, meta);
  };
  // A Secure cookie goes only to a fetch that curl holds to https.
  env.cookie_header = [weak](const std::string& host) -> std::optional<std::string> {
    auto app = weak.lock();
    if (!app) return std::nullopt;
    return carrier_cookie_header(*app, host, !plain_http_host(host));
  };
  env.fetch = [](const std::string& url, const std::string& cookie) {
    return curl_fetch(url, cookie);
  };
  env.capture = [weak]() -> fw::Result<std::string> {
    auto app = weak.lock();
    if (!app) return fw::err("no main window");
    return moo_capture_rendered_pdf(*app);
  };
  return env;
}

namespace {

// `kind` is kept as a bare pointer, so it must outlive the handler, as the string literals passed
// below do.
cockpit_link::BgHandler refused_road_sender(const char* kind) {
  return [kind](const cockpit_link::BgMessage& m) {
    base::evlog(kind, {{"at", "refused-sender"},
                       {"origin", m.caller.origin.scheme + "://" + m.caller.origin.host},
                       {"type", m.msg.value("type", std::string())},
                       {"webview", m.caller.webview}});
    return foreign_sender_reply();
  };
}

}  // namespace

void add_road_rows(cockpit_link::BgTable& table) {
  const cockpit_link::SenderRule fg{
      .carrier_page = true, .carrier = "fg", .never_webview = kCompanionLabel};
  const cockpit_link::SenderRule moo{
      .carrier_page = true, .carrier = "moo", .never_webview = kCompanionLabel};
  // One handler serves both status messages because the roads share one state: a page of either
  // carrier sees the latest road, even when the other carrier started it.
  auto status = [](const cockpit_link::BgMessage& m) { return fgread2_status(m.app); };
  using Start = fw::Json (*)(const std::shared_ptr<fw::App>&, const fw::Json&, RoadEnv);
  auto road = [](Start start) {
    return [start](const cockpit_link::BgMessage& m) {
      // The start takes shared ownership, and shared_from_this can give it only while a shared_ptr
      // already owns the application.
      auto app = m.app.shared_from_this();
      return start(app, m.msg, default_road_env(app));
    };
  };
  table.add({"zav-fg-docroad", road(fgread2_start), fg, refused_road_sender("fgread2-road")});
  table.add({"zav-fg-docroad-status", status, fg, refused_road_sender("fgread2-road")});
  table.add({"zav-moo-docroad", road(moo_docroad_start), moo, refused_road_sender("moo-docroad")});
  table.add({"zav-moo-docroad-status", status, moo, refused_road_sender("moo-docroad")});
}

cockpit_link::DocumentMessages message_rows() {
  cockpit_link::DocumentMessages messages;
  add_road_rows(messages.rows);
  add_download_rows(messages.rows);
  cockpit_link::DocumentHandoffs& handoffs = messages.handoffs;
  // These hand-offs capture nothing: the application arrives with each call, so the table is not
  // tied to its lifetime.
  handoffs.note_esign_status = [](fw::App& app, const fw::Json& payload) {
    note_esign_status(dock::board(app), payload);
  };
  handoffs.maybe_shot_on_status = [](fw::App& app, const fw::Json& payload) {
    maybe_shot_on_status(app, payload);
  };
  handoffs.snapshot_tab = [](fw::App& app, const std::string& label, bool jpeg) {
    return snapshot_tab(app, label, jpeg ? fw::ImageFormat::Jpeg : fw::ImageFormat::Png);
  };
  return messages;
}

}  // namespace documents
