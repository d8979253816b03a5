#include "documents/companion.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/folders.h"
#include "base/guarded.h"
#include "base/lost_process.h"
#include "base/private_files.h"
#include "base/scrub.h"
#include "documents/render_capture.h"
#include "documents/road_hosts.h"
#include "documents/road_state.h"
#include "documents/services.h"
#include "documents/state.h"
#include "framework/env.h"
#include "zav_documents_scripts.h"

#include <filesystem>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace documents {

namespace fs = std::filesystem;

namespace {

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

std::uint64_t size_of(const std::string& path) {
  if (path.empty()) return 0;
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

bool on_requested(State& docs, fw::DownloadEvent& ev) {
  // No evidence folder of ours: no name, and the download is refused below.
  auto evidence = base::ready_evidence_dir();
  const fs::path folder = evidence ? *evidence / "fgread2" : fs::path();
  std::error_code ec;
  if (evidence) base::make_private_dirs(folder);
  const fs::path path =
      evidence ? unique_in(folder, "fgread2-" + std::to_string(base::now_ms()) + ".bin")
               : fs::path();
  std::uint64_t stamp = 0;
  {
    auto s = docs.FGREAD2.lock();
    stamp = s->dl_stamp;
    if (stamp != 0 && !path.empty()) {
      s->dl_requested = true;
      s->dl_path = path;
    }
  }
  if (stamp == 0 || path.empty()) {
    // The name was reserved by an empty file; nothing will fill it.
    if (!path.empty()) fs::remove(path, ec);
    base::evlog("fgread2-road", {{"at", "download-refused"}, {"url", base::redact_url(ev.url)}});
    return false;
  }
  docs.COMPANION_DOWNLOADS.lock()->insert_or_assign(ev.id, Tracked{stamp, path, ev.cancel, false});
  ev.destination = path.string();
  base::evlog("fgread2-road", {{"at", "download-requested"}, {"url", base::redact_url(ev.url)}});
  return true;
}

void on_finished(State& docs, const fw::DownloadEvent& ev) {
  const std::uint64_t bytes = size_of(ev.destination);
  std::uint64_t stamp = 0;
  {
    auto table = docs.COMPANION_DOWNLOADS.lock();
    if (auto it = table->find(ev.id); it != table->end()) {
      it->second.finished = true;
      it->second.cancel = nullptr;
      stamp = it->second.stamp;
    }
  }
  bool answered = false;
  if (stamp != 0) {
    auto s = docs.FGREAD2.lock();
    if (s->dl_stamp == stamp) {
      s->dl_done = true;
      s->dl_ok = ev.success;
      s->dl_bytes = bytes;
      if (!ev.destination.empty()) s->dl_path = fs::path(ev.destination);
      answered = true;
    }
  }
  if (!answered && !ev.destination.empty()) {
    // A late or foreign download answers no step: nothing of it stays.
    remove_quietly(ev.destination);
    docs.COMPANION_DOWNLOADS.lock()->erase(ev.id);
  }
  base::evlog("fgread2-road", {{"at", answered ? "download-finished" : "download-discarded"},
                               {"bytes", bytes},
                               {"ok", ev.success},
                               {"url", base::redact_url(ev.url)}});
}

// Where the parked cancellers of every application go once it ends. Never
// destroyed.
base::Guarded<std::vector<std::function<void()>>>& kept_to_the_end() {
  static auto* kept =
      std::make_unique<base::Guarded<std::vector<std::function<void()>>>>().release();
  return *kept;
}

// Deletes what a retired stamp left behind and, on the main thread while
// the loop runs (`cancel`), cancels its downloads still under way.
void retire(State& docs, std::uint64_t stamp, bool cancel) {
  std::vector<Tracked> gone;
  {
    auto table = docs.COMPANION_DOWNLOADS.lock();
    for (auto it = table->begin(); it != table->end();) {
      if (it->second.stamp == stamp) {
        gone.push_back(std::move(it->second));
        it = table->erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : gone) {
    if (cancel && !t.finished && t.cancel) t.cancel();
    remove_quietly(t.path);
    // The canceller holds the engine's download; off the main thread even
    // letting it go is a WebKit call, so it is kept to the process's end.
    if (!cancel && t.cancel) docs.parked_cancellers.lock()->push_back(std::move(t.cancel));
  }
}

double companion_x(fw::Window& window) {
  auto size = window.inner_size();
  auto scale = window.scale_factor();
  if (!size || !scale || !(*scale > 0.0)) return 1632.0;
  return static_cast<double>(size->w) / *scale + 32.0;
}

}  // namespace

fw::Status fgread2_on_main(fw::App& app, std::function<fw::Status()> job,
                           std::chrono::milliseconds wait) {
  auto answer = app.run_on_main<fw::Status>(std::move(job), wait);
  if (!answer) return fw::err("the main thread did not answer");
  return std::move(*answer);
}

std::string companion_reporter_script() {
  return std::string(fw::embedded_text(zav_documents_scripts(), "companion_reporter.js"));
}

bool companion_may_visit(std::string_view address) {
  if (address == "about:blank") return true;
  auto a = base::parse_web_address(address);
  if (!a || (a->scheme != "https" && a->scheme != "http")) return false;
  if (is_home_override_host(a->host)) return true;
  return a->scheme == "https" && is_vendor_document_host(a->host);
}

fw::DownloadHandler companion_on_download(fw::App& app) {
  return [weak = app.weak_from_this()](fw::Webview&, fw::DownloadEvent& ev) -> bool {
    auto app = weak.lock();
    if (!app) return false;
    if (ev.stage == fw::DownloadStage::Requested) return on_requested(state(*app), ev);
    on_finished(state(*app), ev);
    return true;
  };
}

// The cancellers hold the engine's downloads, which only the main thread may
// let go: they outlive the application.
State::~State() {
  auto parked = parked_cancellers.lock();
  if (parked->empty()) return;
  auto kept = kept_to_the_end().lock();
  for (auto& cancel : *parked) kept->push_back(std::move(cancel));
  parked->clear();
}

fw::Status fgread2_ensure_companion_on_main(fw::App& app) {
  auto main = app.window("main");
  if (!main) return fw::err("no main window");
  if (app.webview(kCompanionLabel)) return {};
  fw::WebviewOptions opts;
  opts.label = kCompanionLabel;
  opts.url = "about:blank";
  opts.bounds = fw::Rect{companion_x(*main), 28.0, 980.0, 760.0};
  opts.init_scripts.push_back(fw::InitScript{companion_reporter_script(), false});
  // A companion whose web process ends is loaded again at its address: a
  // road step that waits on it hears from the fresh page.
  opts.on_page_load = base::recover_lost_process(app, companion_on_page_load(app));
  opts.on_navigation = [](fw::Webview&, const fw::NavigationRequest& req) {
    return !req.main_frame || companion_may_visit(req.url);
  };
  // The companion is out of sight: a window it asks for would be a stray
  // page the agent never sees.
  opts.on_new_window = [](fw::Webview&, const fw::NewWindowRequest&) {
    return fw::NewWindowDecision::deny();
  };
  if (fw::env_get("SIMULATE_FGREAD2_DEAD").value_or("") == "1") {
    base::evlog("fgread2-road",
                {{"at", "companion-built-dead"}, {"why", "SIMULATE_FGREAD2_DEAD=1"}});
  } else {
    opts.on_download = companion_on_download(app);
  }
  auto added = main->add_webview(std::move(opts));
  if (!added) return fw::err(added.error());
  return {};
}

fw::Status fgread2_navigate(fw::App& app, const std::string& address) {
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  return fgread2_on_main(app, [weak, address]() -> fw::Status {
    auto app = weak.lock();
    if (!app) return fw::err("no main window");
    if (auto built = fgread2_ensure_companion_on_main(*app); !built) return built;
    if (!app->window("main")) return fw::err("no main window");
    auto view = app->webview(kCompanionLabel);
    if (!view) return fw::err("the companion was not built");
    return view->load(address);
  });
}

void retire_step_downloads(fw::App& app, std::uint64_t stamp) {
  close_stamp(app, stamp);
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  if (app.post_to_main([weak, stamp] {
        if (auto a = weak.lock()) retire(state(*a), stamp, true);
      }))
    return;
  // The loop has ended: WebKit is never called from here, and a download
  // it still held has ended with it. Only the files go.
  retire(state(app), stamp, false);
}

}  // namespace documents
