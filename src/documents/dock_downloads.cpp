/*
 * Takes a carrier tab's download from request to announcement. The handler made by
 * dock_on_download sends the Requested stage to on_requested, which reserves a file and notes its
 * path in DL_DEST under the URL; other stages go to on_finished, which removes that entry and
 * starts a blocking-pool worker. The worker reads the file back, offers it to the signed-copy
 * step, asks the main thread to show a PDF or image, and announces the result last. DL_DEST is
 * shared state behind a lock, and its entries also go when their tab closes.
 */
#include "documents/dock_downloads.h"

#include "base/evlog.h"
#include "base/folders.h"
#include "base/guarded.h"
#include "base/scrub.h"
#include "base/text.h"
#include "dock/services.h"
#include "documents/file_names.h"
#include "documents/pdf_tests.h"
#include "documents/post_pdf.h"
#include "documents/services.h"
#include "documents/signed_copy.h"
#include "documents/state.h"
#include "framework/env.h"

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <vector>

namespace documents {

namespace fs = std::filesystem;

namespace {

// The most of a saved file the worker reads: a signed copy larger than the
// shelf takes is not posted.
constexpr std::uint64_t kReadLimit = kImportLimit;

std::string file_name_text(const fs::path& p) {
  std::string name = p.filename().string();
  return g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ? name
                                                                                 : std::string();
}

std::optional<fs::path> home_folder() {
  if (auto home = fw::env_get("HOME"); home && !home->empty()) return fs::path(*home);
  // getpwuid_r keeps the text behind pw_dir in this buffer, so the path must be copied out before
  // the function returns. An account entry too large for it counts as no home.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

// Up to kReadLimit + 1 bytes; an unreadable file is empty.
std::string read_saved(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::string out;
  char chunk[65536];
  // The limit is tested before each chunk, so the result can pass kReadLimit by up to 65536 bytes.
  // A size above the limit means the text may be cut short.
  while (in && out.size() <= kReadLimit) {
    in.read(chunk, sizeof chunk);
    out.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  return out;
}

bool starts(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

bool is_true(const fw::Json& reply, const char* key) {
  auto it = reply.find(key);
  return it != reply.end() && it->is_boolean() && it->get<bool>();
}

void announce(fw::App& app, const fw::Json& payload) {
  app.emit("zav-dock-download", payload, dock::cockpit_page);
}

void announce_failure(fw::App& app, const std::string& carrier) {
  announce(app, {{"carrier", carrier}, {"ok", false}});
}

// A reservation nothing filled: the empty file unique_in made.
void drop_reservation(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return;
  // Only an empty regular file goes: lstat does not follow a symbolic link, and a file that
  // already holds bytes stays even though its download failed.
  if (S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path.c_str());
}

bool on_requested(fw::App& app, const std::string& tab, const std::string& carrier,
                  const std::string& display, fw::DownloadEvent& ev) {
  // Only the name is taken from the server; the folder is always ours.
  std::string suggested = ev.suggested_name;
  if (suggested.empty()) suggested = fs::path(ev.destination).filename().string();
  const bool signed_copy = signed_copy_expected(app, carrier);
  const std::string name = dock_download_name(display, suggested, signed_copy);
  fs::path dest;
  if (auto folder = dock_downloads_folder()) dest = unique_in(*folder, name);
  // dest is empty when there is no Downloads folder and also when unique_in gives no path. The
  // failure is announced here because a refused download starts no worker to do it.
  if (dest.empty()) {
    base::evlog("dock-download", {{"action", "refused"},
                                  {"carrier", carrier},
                                  {"to", ""},
                                  {"url", base::redact_url(ev.url)}});
    ev.destination.clear();
    announce_failure(app, carrier);
    return false;
  }
  (*state(app).DL_DEST.lock())[ev.url] = DockDownload{tab, dest.string()};
  base::evlog("dock-download", {{"action", "accepted"},
                                {"carrier", carrier},
                                {"to", base::utf8_lossy(dest.string())},
                                {"url", base::redact_url(ev.url)}});
  ev.destination = dest.string();
  return true;
}

void on_finished(fw::App& app, const std::string& carrier, const fw::DownloadEvent& ev) {
  std::optional<std::string> remembered;
  {
    auto d = state(app).DL_DEST.lock();
    if (auto it = d->find(ev.url); it != d->end()) {
      remembered = std::move(it->second.path);
      d->erase(it);
    }
  }
  const bool fallback = !fw::env_is("ZAV_DLPATHMAC_OFF", "1");
  std::string saved = ev.destination;
  // The event's own path wins; the remembered one steps in only when that is empty and
  // ZAV_DLPATHMAC_OFF is not "1".
  if (saved.empty() && fallback && remembered) saved = *remembered;
  base::evlog("dock-download", {{"action", ev.success ? "finished" : "failed"},
                                {"carrier", carrier},
                                {"to", base::utf8_lossy(saved)},
                                {"url", base::redact_url(ev.url)}});
  if (!ev.success) drop_reservation(saved);
  // A success without a known path is announced as a failure, since the worker would have nothing
  // to read.
  if (!ev.success || saved.empty()) {
    announce_failure(app, carrier);
    return;
  }
  // The job holds the app weakly, so waiting in the pool does not keep the app alive, and it does
  // nothing once the app is gone or its loop has ended.
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  auto started = app.runtime().spawn_blocking(
      [weak, path = fs::path(saved), carrier] {
        if (auto shared = weak.lock(); shared && !shared->loop_ended())
          dock_download_finished(shared, path, carrier);
      },
      "dock-download");
  if (!started) {
    base::evlog("dock-download",
                {{"action", "worker-failed"}, {"carrier", carrier}, {"error", started.error()}});
    announce_failure(app, carrier);
  }
}

}  // namespace

std::optional<fs::path> dock_downloads_folder() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  const auto xdg = base::downloads_folder(*home);
  if (!xdg) return std::nullopt;
  const fs::path& folder = *xdg;
  std::error_code ec;
  // The result of mkdir is ignored and the folder tested again, so one that another process made
  // meanwhile counts. mkdir creates a single level, so a missing parent ends in none.
  if (!fs::is_directory(folder, ec)) ::mkdir(folder.c_str(), 0700);
  if (!fs::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

std::vector<fs::path> download_folders() {
  std::vector<fs::path> out;
  if (auto home = home_folder())
    if (auto folder = base::downloads_folder(*home)) out.push_back(*folder);
  out.push_back(base::evidence_dir() / "fgread2");
  return out;
}

bool shows_in_doc_tab(std::string_view head) {
  if (is_pdf(head)) return true;
  if (starts(head, "\x89PNG\r\n\x1a\n") || starts(head, "\xFF\xD8\xFF") || starts(head, "GIF87a") ||
      starts(head, "GIF89a"))
    return true;
  // RIFF is a general container: four bytes of tag, four of size, then the form type. A WAV file
  // has "WAVE" at offset 8 and fails; the length test keeps substr within the text.
  return head.size() >= 12 && starts(head, "RIFF") && head.substr(8, 4) == "WEBP";
}

void dock_download_finished(const std::shared_ptr<fw::App>& app, const fs::path& path,
                            const std::string& carrier) {
  std::string bytes = read_saved(path);
  const bool over = bytes.size() > kReadLimit;
  // Sent as `signed`: null when no signed copy was taken, otherwise whether the post's reply said
  // ok. The event's own `ok` stays true even when that post is refused, because the file is saved.
  fw::Json sign = nullptr;
  if (auto take = over ? std::nullopt : signed_copy_take(*app, carrier, bytes)) {
    const fw::Json reply = post_illustration_pdf(*app, bytes, take->meta);
    const bool ok = is_true(reply, "ok");
    base::evlog("dock-download",
                {{"action", ok ? "signed-stored" : "signed-refused"},
                 {"error", reply.contains("error") ? reply["error"] : fw::Json(nullptr)}});
    signed_copy_settle(*app, *take, reply);
    sign = ok;
  }
  // g_filename_to_uri needs an absolute path. This runs on a worker, so the tab switch is posted
  // to the main thread with its own copy of the address.
  if (path.is_absolute() && shows_in_doc_tab(bytes)) {
    if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
      std::string address = uri;
      g_free(uri);
      std::weak_ptr<fw::App> weak = app;
      (void)app->post_to_main([weak, carrier, address] {
        if (auto a = weak.lock()) (void)dock::switch_tab(*a, carrier, "doc", address);
      });
    }
  }
  announce(*app, {{"carrier", carrier},
                  {"file", file_name_text(path)},
                  {"ok", true},
                  {"path", base::utf8_lossy(path.string())},
                  {"signed", sign}});
}

fw::DownloadHandler dock_on_download(fw::App& app, std::string id, std::string name) {
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  return [weak, id = std::move(id), name = std::move(name)](fw::Webview& view,
                                                            fw::DownloadEvent& ev) -> bool {
    auto a = weak.lock();
    if (!a) return false;
    if (ev.stage == fw::DownloadStage::Requested)
      return on_requested(*a, view.label(), id, name, ev);
    on_finished(*a, id, ev);
    return true;
  };
}

void dock_tab_closed(fw::App& app, const std::string& label) {
  // The temporary lock lives until the end of this statement, covering the whole erase. A download
  // of this tab that finishes later has no remembered path to fall back on.
  std::erase_if(*state(app).DL_DEST.lock(),
                [&](const auto& entry) { return entry.second.tab == label; });
}

}  // namespace documents
