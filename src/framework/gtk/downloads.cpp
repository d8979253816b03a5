#include "framework/gtk/downloads.h"

#include "framework/gtk/main_thread.h"
#include "framework/gtk/native_webview.h"

#include <atomic>
#include <string>

namespace fw::gtk {
namespace {

struct Watcher {
  DownloadOwnerLookup owner;
};

// One download's record, owned by the download object.
struct Record {
  std::weak_ptr<NativeWebview> view;
  std::string url;
  std::string destination;
  bool accepted = false;
  bool failed = false;
  bool finished = false;
  std::uint64_t id = 0;
};

std::atomic<std::uint64_t> next_download_id{1};

// Cancels a download the handler took, unless it has finished meanwhile.
// Holds its own reference, so the download outlives its web view if need be.
std::function<void()> canceller(WebKitDownload* download) {
  auto held =
      std::make_shared<GObjectPtr<WebKitDownload>>(GObjectPtr<WebKitDownload>::retain(download));
  return [held] {
    WebKitDownload* d = held->get();
    auto* rec = static_cast<Record*>(g_object_get_data(G_OBJECT(d), "zav-download"));
    if (rec && !rec->finished) webkit_download_cancel(d);
  };
}

std::string request_url(WebKitDownload* download) {
  WebKitURIRequest* req = webkit_download_get_request(download);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  return uri ? uri : "";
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
    // The handler chose the path; an old file there is replaced.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, ev.destination.c_str());
    return TRUE;
  });
}

void on_failed(WebKitDownload*, GError*, gpointer data) noexcept {
  static_cast<Record*>(data)->failed = true;
}

void on_finished(WebKitDownload*, gpointer data) noexcept {
  guarded("download finished", [&] {
    auto* rec = static_cast<Record*>(data);
    rec->finished = true;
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

SignalConnection watch_downloads(WebKitWebContext* context, DownloadOwnerLookup owner) {
  gulong id = g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started),
      std::make_unique<Watcher>(Watcher{std::move(owner)}).release(),
      [](gpointer p, GClosure*) { delete static_cast<Watcher*>(p); }, GConnectFlags(0));
  return SignalConnection(context, id);
}

}  // namespace fw::gtk
