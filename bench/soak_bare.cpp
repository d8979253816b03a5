// The soak benchmark's floor: the least a WebKitGTK program does to replay
// the shell's page churn. It reads commands, one a line, from the FIFO named
// by its argument and says on standard output when a view has loaded:
//   view NAME URL   a new view (its own web process), loading URL
//   go NAME URL     NAME loads URL (a download when the answer is one)
//   js NAME SCRIPT  NAME's page runs SCRIPT (the rest of the line)
//   close NAME      NAME is destroyed
//   kill NAME       NAME's web process is ended
//   show NAME       NAME is the one portal shown, at the last place (the
//                   others parked)
//   place X Y W H   the shown portal moves to X,Y and takes W x H
//   focus NAME      NAME takes the keyboard focus
//   hide            every portal is parked
// A portal not shown is parked beyond the window's right edge, never
// hidden, as the shell's dock parks its own: its page stays visible to
// itself and keeps running.
//   quit
// Usage: zav_bench_soak_bare FIFO DOWNLOAD_DIR
#include <fcntl.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

namespace {

// Views on a layout, moved and sized as the shell's dock does its own.
GtkWidget* g_layout = nullptr;
std::map<std::string, WebKitWebView*> g_views;
constexpr int kWindowWidth = 1280, kWindowHeight = 800;
constexpr int kParkX = kWindowWidth + 32, kParkY = 40;  // beyond the right edge
std::string g_shown;                                    // the portal shown, if any
GdkRectangle g_place{100, 50, 400, 300};                // where the shown portal goes

// Parked at the size the portal last had.
void park(GtkWidget* w) { gtk_layout_move(GTK_LAYOUT(g_layout), w, kParkX, kParkY); }

void place_shown() {
  for (auto& [n, v] : g_views) {
    if (n == "cockpit") continue;
    if (n != g_shown) {
      park(GTK_WIDGET(v));
      continue;
    }
    gtk_layout_move(GTK_LAYOUT(g_layout), GTK_WIDGET(v), g_place.x, g_place.y);
    gtk_widget_set_size_request(GTK_WIDGET(v), g_place.width, g_place.height);
  }
}
std::string g_downloads;
int g_saved = 0;

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer name) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("loaded %s %s\n", static_cast<const char*>(name), webkit_web_view_get_uri(view));
  std::fflush(stdout);
}

gboolean on_destination(WebKitDownload* d, gchar*, gpointer) {
  const std::string path = g_downloads + "/" + std::to_string(++g_saved) + ".bin";
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  webkit_download_set_destination(d, uri);
  g_free(uri);
  return TRUE;
}

void on_finished(WebKitDownload*, gpointer) {
  std::printf("downloaded %d\n", g_saved);
  std::fflush(stdout);
}

void on_download(WebKitWebContext*, WebKitDownload* d, gpointer) {
  g_signal_connect(d, "decide-destination", G_CALLBACK(on_destination), nullptr);
  g_signal_connect(d, "finished", G_CALLBACK(on_finished), nullptr);
}

void run(const std::string& line) {
  std::istringstream in(line);
  std::string verb, name, url;
  in >> verb >> name >> url;
  auto it = g_views.find(name);
  if (verb == "view" && it == g_views.end()) {
    GtkWidget* w = webkit_web_view_new();
    // The cockpit fills the window; a portal starts parked.
    if (name == "cockpit") {
      gtk_widget_set_size_request(w, kWindowWidth, kWindowHeight);
      gtk_layout_put(GTK_LAYOUT(g_layout), w, 0, 0);
    } else {
      gtk_widget_set_size_request(w, g_place.width, g_place.height);
      gtk_layout_put(GTK_LAYOUT(g_layout), w, kParkX, kParkY);
    }
    gtk_widget_show(w);
    g_signal_connect_data(
        w, "load-changed", G_CALLBACK(on_load), g_strdup(name.c_str()),
        [](gpointer p, GClosure*) { g_free(p); }, GConnectFlags(0));
    g_views[name] = WEBKIT_WEB_VIEW(w);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(w), url.c_str());
  } else if (verb == "go" && it != g_views.end()) {
    webkit_web_view_load_uri(it->second, url.c_str());
  } else if (verb == "js" && it != g_views.end()) {
    // The rest of the line, run in NAME's page as a page script of its own.
    const auto at = line.find(' ', line.find(' ') + 1);
    const std::string script = at == std::string::npos ? std::string() : line.substr(at + 1);
    webkit_web_view_evaluate_javascript(it->second, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  } else if (verb == "close" && it != g_views.end()) {
    gtk_widget_destroy(GTK_WIDGET(it->second));
    g_views.erase(it);
    if (g_shown == name) g_shown.clear();
  } else if (verb == "kill" && it != g_views.end()) {
    webkit_web_view_terminate_web_process(it->second);
  } else if (verb == "show" && it != g_views.end()) {
    g_shown = name;
    place_shown();
  } else if (verb == "place") {
    std::istringstream(line.substr(line.find(' ') + 1)) >> g_place.x >> g_place.y >>
        g_place.width >> g_place.height;
    place_shown();
  } else if (verb == "focus" && it != g_views.end()) {
    gtk_widget_grab_focus(GTK_WIDGET(it->second));
  } else if (verb == "hide") {
    g_shown.clear();
    place_shown();
  } else if (verb == "quit") {
    gtk_main_quit();
  }
}

gboolean on_command(GIOChannel* ch, GIOCondition, gpointer) {
  gchar* text = nullptr;
  gsize length = 0;
  while (g_io_channel_read_line(ch, &text, &length, nullptr, nullptr) == G_IO_STATUS_NORMAL) {
    std::string line(text, length);
    g_free(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    run(line);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: zav_bench_soak_bare FIFO DOWNLOAD_DIR\n");
    return 2;
  }
  g_downloads = argv[2];
  // Read and write: the FIFO never reads as ended between two writers.
  const int fd = ::open(argv[1], O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  GIOChannel* ch = g_io_channel_unix_new(fd);
  g_io_channel_set_flags(ch, G_IO_FLAG_NONBLOCK, nullptr);
  g_io_add_watch(ch, G_IO_IN, on_command, nullptr);
  g_signal_connect(webkit_web_context_get_default(), "download-started", G_CALLBACK(on_download),
                   nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(window ? GTK_WINDOW(window) : nullptr, kWindowWidth, kWindowHeight);
  g_layout = gtk_layout_new(nullptr, nullptr);
  gtk_container_add(GTK_CONTAINER(window), g_layout);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
