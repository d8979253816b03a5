#include "framework/gtk/downloads.h"

#include "framework/download_record.h"
#include "framework/gtk/main_thread.h"
#include "framework/gtk/native_webview.h"
#include "framework/url.h"

#include <glib-unix.h>
#include <glib/gstdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fw::gtk {

// The downloads of one web context. A download runs in WebKit's network
// process; when that process dies WebKit says nothing of the downloads it
// carried, so the watcher keeps the running ones and watches the process.
struct Running {
  explicit Running(const std::string& file) : record(file) {}
  DownloadRecord record;  // the destinations under way
  std::map<WebKitDownload*, GObjectPtr<WebKitDownload>> downloads;
  struct Watch {
    guint source;
    int fd;
  };
  std::map<pid_t, Watch> watched;  // network process -> its exit watch

  ~Running() {
    for (auto& [pid, watch] : watched) {
      g_source_remove(watch.source);
      ::close(watch.fd);
    }
  }
};

namespace {

struct Watcher {
  DownloadOwnerLookup owner;
  // A download may outlive the watcher: its record holds this weakly.
  std::shared_ptr<Running> running;
};

// One download's record, owned by the download object.
struct Record {
  std::weak_ptr<Running> running;
  std::weak_ptr<NativeWebview> view;
  std::string url;
  std::string destination;
  bool accepted = false;
  bool failed = false;
  bool finished = false;
  std::uint64_t id = 0;
};

Record* record_of(WebKitDownload* download) {
  return static_cast<Record*>(g_object_get_data(G_OBJECT(download), "zav-download"));
}

// Tells the view the download ended, once: `finished` or the death of the
// process that carried it, whichever comes first.
void report_end(WebKitDownload* download, Record* rec) {
  if (rec->finished) return;
  rec->finished = true;
  // Held: the record lives on the download, which the erase below may release.
  auto held = GObjectPtr<WebKitDownload>::retain(download);
  if (auto r = rec->running.lock()) {
    if (rec->accepted) r->record.remove(rec->destination);
    r->downloads.erase(download);
  }
  if (!rec->accepted) return;  // refused at Requested: nothing to report
  auto view = rec->view.lock();
  if (!view || view->closed()) return;
  DownloadEvent ev;
  ev.stage = DownloadStage::Finished;
  ev.url = rec->url;
  ev.destination = rec->destination;
  ev.success = !rec->failed;
  ev.id = rec->id;
  view->report_download(ev);
}

// WebKit's network processes among this process's children (and theirs: a
// sandbox may stand between).
std::vector<pid_t> network_processes() {
  std::map<pid_t, std::vector<std::pair<pid_t, std::string>>> children;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (comm) state ppid ...": the name may hold blanks.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].emplace_back(std::stoi(name), stat.substr(open + 1, close - open - 1));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> level{::getpid()};
  for (int depth = 0; depth < 2; ++depth) {
    std::vector<pid_t> next;
    for (pid_t p : level)
      for (const auto& [child, comm] : children[p]) {
        if (comm.starts_with("WebKitNetwork")) found.push_back(child);
        next.push_back(child);
      }
    level = std::move(next);
  }
  return found;
}

struct Exit {
  Running* running;  // alive while the watch is: it removes the watch when it goes
  pid_t pid;
};

// The network process is gone: every download it carried has failed. What
// it wrote so far is left under WebKit's working name; nobody will finish it.
gboolean on_network_exit(gint fd, GIOCondition, gpointer data) noexcept {
  guarded("network process exit", [&] {
    auto* exit = static_cast<Exit*>(data);
    Running* r = exit->running;
    ::close(fd);
    r->watched.erase(exit->pid);
    std::vector<GObjectPtr<WebKitDownload>> lost;
    for (auto& [d, held] : r->downloads) lost.push_back(held);
    for (auto& held : lost) {
      Record* rec = record_of(held.get());
      if (!rec || rec->finished) continue;
      rec->failed = true;
      if (!rec->destination.empty()) (void)remove_unfinished_download(rec->destination);
      report_end(held.get(), rec);
    }
  });
  return G_SOURCE_REMOVE;
}

// Watches every network process not watched yet (pidfd: readable once the
// process has ended).
void watch_network(Running& r) {
#ifdef SYS_pidfd_open
  for (pid_t pid : network_processes()) {
    if (r.watched.count(pid)) continue;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;
    const guint source =
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd, G_IO_IN, on_network_exit, new Exit{&r, pid},
                           [](gpointer p) { delete static_cast<Exit*>(p); });
    r.watched[pid] = Running::Watch{source, fd};
  }
#else
  (void)r;
#endif
}

std::atomic<std::uint64_t> next_download_id{1};

// Cancels a download the handler took, unless it has finished meanwhile.
// Holds its own reference, so the download outlives its web view if need be.
std::function<void()> canceller(WebKitDownload* download) {
  auto held =
      std::make_shared<GObjectPtr<WebKitDownload>>(GObjectPtr<WebKitDownload>::retain(download));
  return [held] {
    WebKitDownload* d = held->get();
    auto* rec = record_of(d);
    if (rec && !rec->finished) webkit_download_cancel(d);
  };
}

// The bounded form: a page's data: or blob: address may be page-sized, and
// it is kept, compared and logged on the main thread.
std::string request_url(WebKitDownload* download) {
  WebKitURIRequest* req = webkit_download_get_request(download);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  return uri ? bounded_address(uri) : "";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) noexcept {
  return guarded<gboolean>("download decide-destination", TRUE, [&]() -> gboolean {
    auto* rec = static_cast<Record*>(data);
    auto view = rec->view.lock();
    DownloadEvent ev;
    ev.stage = DownloadStage::Requested;
    ev.url = rec->url = request_url(download);
    ev.id = rec->id;
    ev.cancel = canceller(download);
    ev.suggested_name = suggested ? suggested : "";
    if (WebKitURIResponse* resp = webkit_download_get_response(download))
      if (const char* mime = webkit_uri_response_get_mime_type(resp)) ev.mime = mime;
    bool take = view && !view->closed() && view->report_download(ev);
    if (!take || ev.destination.empty() || !g_path_is_absolute(ev.destination.c_str())) {
      webkit_download_cancel(download);
      return TRUE;
    }
    rec->accepted = true;
    rec->destination = ev.destination;
    if (auto r = rec->running.lock()) {
      r->record.add(rec->destination);
      r->downloads[download] = GObjectPtr<WebKitDownload>::retain(download);
      watch_network(*r);
    }
    // The handler chose the path; an old file there is replaced.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, ev.destination.c_str());
    return TRUE;
  });
}

void on_failed(WebKitDownload*, GError*, gpointer data) noexcept {
  static_cast<Record*>(data)->failed = true;
}

void on_finished(WebKitDownload* download, gpointer data) noexcept {
  guarded("download finished", [&] {
    // Held: the record lives on the download, which report_end may release.
    auto held = GObjectPtr<WebKitDownload>::retain(download);
    report_end(download, static_cast<Record*>(data));
  });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
  guarded("download-started", [&] {
    auto* w = static_cast<Watcher*>(data);
    WebKitWebView* widget = webkit_download_get_web_view(download);
    auto view = widget ? w->owner(widget) : nullptr;
    if (!view || view->closed() || !view->has_download_handler()) {
      webkit_download_cancel(download);
      return;
    }
    auto rec = std::make_unique<Record>();
    rec->running = w->running;
    rec->view = view;
    rec->id = next_download_id.fetch_add(1);
    Record* raw = rec.get();
    g_object_set_data_full(G_OBJECT(download), "zav-download", rec.release(),
                           [](gpointer p) { delete static_cast<Record*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), raw);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), raw);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), raw);
  });
}

}  // namespace

void DownloadWatch::abandon_all() {
  if (!running_) return;
  std::vector<GObjectPtr<WebKitDownload>> left;
  for (auto& [d, held] : running_->downloads) left.push_back(held);
  for (auto& held : left) {
    Record* rec = record_of(held.get());
    if (!rec || rec->finished) continue;
    rec->failed = true;
    // A network process that is stopped takes the cancel only when it goes
    // on, long after the shell has gone: its files go here.
    webkit_download_cancel(held.get());
    if (!rec->destination.empty()) (void)remove_unfinished_download(rec->destination);
    report_end(held.get(), rec);
  }
}

DownloadWatch watch_downloads(WebKitWebContext* context, DownloadOwnerLookup owner,
                              const std::string& record, const std::vector<std::string>& folders) {
  auto running = std::make_shared<Running>(record);
  // Before the first download: what a run that died left unfinished.
  const std::vector<std::filesystem::path> reserved_in(folders.begin(), folders.end());
  for (const auto& gone : running->record.sweep(reserved_in))
    std::fprintf(stderr, "zav-desktop: removed %s, left unfinished by an earlier run\n",
                 gone.c_str());
  gulong id = g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started),
      std::make_unique<Watcher>(Watcher{std::move(owner), running}).release(),
      [](gpointer p, GClosure*) { delete static_cast<Watcher*>(p); }, GConnectFlags(0));
  return DownloadWatch(SignalConnection(context, id), std::move(running));
}

}  // namespace fw::gtk
