// Start-up: process start to the cockpit page's first paint, the shell
// against a bare WebKitGTK program loading the same page, in alternating
// pairs (each with a fresh private home). Needs a display (bench/run starts
// one). The devserver runs in this process and stamps when the page is asked
// for and when its first-paint beacon arrives; the window's map is seen on
// the X server. The shell's breakdown: window shown, page requested, painted.
// A third arm starts the shell with Mutual of Omaha remembered, the one
// carrier whose portal is not opened at start: what the remembered portal's
// webview and its web process, started beside the cockpit's, cost.
#include "devserver/http.h"
#include "devserver/server.h"
#include "percentile.h"
#include "report.h"
#include "support/private_env.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef ZAV_DESKTOP_BIN
#error "ZAV_DESKTOP_BIN must name the shell"
#endif
#ifndef ZAV_STARTUP_BARE_BIN
#error "ZAV_STARTUP_BARE_BIN must name the bare program"
#endif

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTimeout = std::chrono::seconds(60);

// Stamps from the devserver's threads; 0 = not yet (ns since the epoch of Clock).
// probed: the first GET of the page by anything but a web view (the shell
// asks with curl whether its server answers); requested: the web view's.
std::atomic<long long> g_probed{0}, g_requested{0}, g_painted{0};
// Every request of the run in order, for the log: what the page and the
// shell ask for between the window and the paint.
std::mutex g_heard_mutex;
std::vector<std::pair<long long, std::string>> g_heard;

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct Run {
  double shown = 0, probed = 0, requested = 0, painted = 0;  // ms after process start
};

// The private folders below `root`, the shell's cockpit at `url` and every
// carrier's portal on the devserver: nothing the shell opens at start leaves
// 127.0.0.1.
std::vector<std::string> environment(const fs::path& root, const std::string& url,
                                     std::uint16_t port) {
  return test_support::launch_env(
      test_support::make_private_env(
          root, {.named_folders = false,
                 .carrier_portals = "http://localhost:" + std::to_string(port) + "/portal/"}),
      {{"ZAV_COCKPIT_URL", url}});
}

// Where the shell keeps its files below `root` (set for every shell run alike).
fs::path app_data(const fs::path& root) { return root / "appdata"; }

fs::path fresh_root() {
  std::string pattern = (fs::temp_directory_path() / "zav-bench-startup-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

// The whole group: the program and the web processes it started.
void end_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  auto deadline = Clock::now() + std::chrono::seconds(3);
  int status = 0;
  bool reaped = false;
  while (Clock::now() < deadline) {
    if (!reaped && ::waitpid(pid, &status, WNOHANG) == pid) reaped = true;
    if (reaped && ::kill(-pid, 0) != 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  if (!reaped) ::waitpid(pid, &status, 0);
  while (::kill(-pid, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Starts `argv` with `env` in a group of its own and waits for the page's
// first paint; nullopt when it never came.
std::optional<Run> start_once(Display* x, const std::vector<std::string>& argv,
                              const std::vector<std::string>& env, const fs::path& log) {
  while (XPending(x)) {
    XEvent ev;
    XNextEvent(x, &ev);
  }
  g_probed = 0;
  g_requested = 0;
  g_painted = 0;
  {
    std::lock_guard lock(g_heard_mutex);
    g_heard.clear();
  }
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);

  const long long t0 = now_ns();
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    return std::nullopt;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  ::setpgid(pid, pid);

  long long shown = 0;
  const int fd = ConnectionNumber(x);
  const auto deadline = Clock::now() + kTimeout;
  while (g_painted == 0 && Clock::now() < deadline) {
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      // The first top-level window mapped; menus and tooltips are override-redirect.
      if (e.type == MapNotify && !e.xmap.override_redirect && shown == 0) shown = now_ns();
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "startup: %s ended before the page painted (status %d); see %s\n", av[0],
                   status, log.c_str());
      return std::nullopt;
    }
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 2);
  }
  const long long painted = g_painted, requested = g_requested, probed = g_probed;
  end_group(pid);
  if (painted == 0) {
    std::fprintf(stderr, "startup: %s did not paint the page in %lld s; see %s\n", av[0],
                 static_cast<long long>(kTimeout.count()), log.c_str());
    return std::nullopt;
  }
  auto ms = [t0](long long t) { return t ? static_cast<double>(t - t0) / 1e6 : 0.0; };
  {
    std::lock_guard lock(g_heard_mutex);
    std::printf("  %s heard:", fs::path(av[0]).filename().c_str());
    for (const auto& [t, what] : g_heard) std::printf(" %.0f %s;", ms(t), what.c_str());
    std::printf("\n");
  }
  return Run{ms(shown), ms(probed), ms(requested), ms(painted)};
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

}  // namespace

int main() {
  Display* x = XOpenDisplay(nullptr);
  if (!x) {
    std::fprintf(stderr, "startup: no display (run it through tests/run_under_x.sh)\n");
    return 1;
  }
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  XSync(x, False);

  devserver::Server server;
  server.state().set_arrival_hook([](const devserver::Request& r, std::string_view path) {
    const long long t = now_ns();
    const bool web_view = r.header("user-agent").find("AppleWebKit") != std::string::npos;
    {
      std::lock_guard lock(g_heard_mutex);
      g_heard.emplace_back(t, r.method + " " + std::string(path) +
                                  (web_view ? "" : " (" + r.header("user-agent") + ")"));
    }
    if (r.method == "GET" && path == "/") {
      if (web_view && g_requested == 0) g_requested = t;
      if (!web_view && g_probed == 0) g_probed = t;
    }
    if (r.method == "POST" && path == "/__test/report" &&
        r.body.find("\"painted\"") != std::string::npos && g_painted == 0)
      g_painted = t;
  });
  auto port = server.start(0, 2);
  if (!port) {
    std::fprintf(stderr, "startup: devserver: %s\n", port.error().c_str());
    return 1;
  }
  const std::string url = "http://localhost:" + std::to_string(*port) + "/";
  const int pairs = bench::quick() ? 1 : 10;
  enum class Arm { shell, no_portal, bare };
  const fs::path logs =
      fs::temp_directory_path() / ("zav-bench-startup-logs-" + std::to_string(::getpid()));
  fs::create_directories(logs);

  std::vector<Run> shell, no_portal, bare;
  std::vector<double> ratios;
  for (int i = 0; i < pairs; ++i) {
    std::optional<Run> s, n, b;
    auto one = [&](Arm arm) {
      const fs::path root = fresh_root();
      auto env = environment(root, url, *port);
      std::vector<std::string> argv{ZAV_DESKTOP_BIN};
      const char* name = arm == Arm::shell       ? "shell-"
                         : arm == Arm::no_portal ? "no-portal-"
                                                 : "bare-";
      if (arm == Arm::bare)
        argv = {ZAV_STARTUP_BARE_BIN, url};
      else
        env.push_back("ZAV_APP_DATA_DIR=" + app_data(root).string());
      if (arm == Arm::no_portal) {
        fs::create_directories(app_data(root));
        std::FILE* f = std::fopen((app_data(root) / "dock-active").c_str(), "w");
        if (!f || std::fputs("moo", f) < 0 || std::fclose(f) != 0) {
          std::perror("startup: dock-active");
          std::exit(1);
        }
      }
      auto r = start_once(x, argv, env, logs / (name + std::to_string(i) + ".log"));
      std::error_code ec;
      fs::remove_all(root, ec);
      (arm == Arm::shell ? s : arm == Arm::no_portal ? n : b) = r;
    };
    // Rotating which goes first, so none always finds the caches warm.
    const Arm order[3] = {Arm::shell, Arm::bare, Arm::no_portal};
    for (int k = 0; k < 3; ++k) one(order[(i + k) % 3]);
    if (!s || !n || !b) {
      std::fprintf(stderr, "startup: pair %d failed; logs in %s\n", i, logs.c_str());
      return 1;
    }
    std::printf(
        "pair %d: shell shown %.0f probed %.0f requested %.0f painted %.0f ms | bare shown %.0f "
        "requested %.0f "
        "painted %.0f ms | %.2fx | no portal: requested %.0f painted %.0f ms\n",
        i, s->shown, s->probed, s->requested, s->painted, b->shown, b->requested, b->painted,
        s->painted / b->painted, n->requested, n->painted);
    std::fflush(stdout);
    shell.push_back(*s);
    no_portal.push_back(*n);
    bare.push_back(*b);
    ratios.push_back(s->painted / b->painted);
  }
  std::error_code ec;
  fs::remove_all(logs, ec);

  auto med = [](const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> v;
    v.reserve(runs.size());
    for (const auto& r : runs) v.push_back(r.*field);
    return median(v);
  };
  std::printf("pair ratios: min %.2f median %.2f max %.2f\n",
              *std::min_element(ratios.begin(), ratios.end()), median(ratios),
              *std::max_element(ratios.begin(), ratios.end()));
  auto stretch = [](const std::vector<Run>& runs, double Run::*from, double Run::*to) {
    std::vector<double> v;
    v.reserve(runs.size());
    for (const auto& r : runs) v.push_back(r.*to - r.*from);
    return median(v);
  };
  std::printf(
      "shell stretches (medians): window->probe %.0f, probe->request %.0f, request->painted %.0f "
      "ms\n",
      stretch(shell, &Run::shown, &Run::probed), stretch(shell, &Run::probed, &Run::requested),
      stretch(shell, &Run::requested, &Run::painted));
  std::printf(
      "no-portal stretches (medians): window->probe %.0f, probe->request %.0f, request->painted "
      "%.0f ms\n",
      stretch(no_portal, &Run::shown, &Run::probed),
      stretch(no_portal, &Run::probed, &Run::requested),
      stretch(no_portal, &Run::requested, &Run::painted));
  std::printf("bare stretches (medians): window->request %.0f, request->painted %.0f ms\n",
              stretch(bare, &Run::shown, &Run::requested),
              stretch(bare, &Run::requested, &Run::painted));
  const double sp = med(shell, &Run::painted), bp = med(bare, &Run::painted);
  bench::row("start-up, process start → cockpit painted", sp, bp, "ms", "<= 1.05x",
             bench::holds(sp <= 1.05 * bp));
  bench::row("start-up breakdown: window shown", med(shell, &Run::shown), med(bare, &Run::shown),
             "ms", "-", bench::Holds::none);
  bench::row("start-up breakdown: cockpit server probed (curl; none in bare)",
             med(shell, &Run::probed), med(bare, &Run::probed), "ms", "-", bench::Holds::none);
  bench::row("start-up breakdown: cockpit page requested by the web view",
             med(shell, &Run::requested), med(bare, &Run::requested), "ms", "-",
             bench::Holds::none);
  bench::row("start-up breakdown: cockpit painted, no portal at start (Mutual of Omaha remembered)",
             med(no_portal, &Run::painted), bp, "ms", "-", bench::Holds::none);
  XCloseDisplay(x);
  return 0;
}
