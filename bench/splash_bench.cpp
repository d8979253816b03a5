// The splash's cost while it waits: the shell started with its cockpit
// server away (nothing listens on its port), so it stays on the splash, and
// the CPU time of its web processes over a window of seconds, as a share of
// one core; beside it the bare WebKitGTK program (zav_bench_startup_bare) on
// a plain page, in alternating rounds of one run. Both under each software
// renderer: the CPU one (WEBKIT_DISABLE_COMPOSITING_MODE=1, as bench/run's X
// server gets) and Mesa's software GL (llvmpipe), WebKit's default road where
// a virtual machine or a remote desktop has no GPU; there the shell itself
// turns compositing off for its splash. Needs a display (bench/run starts one).
#include "percentile.h"
#include "report.h"
#include "support/private_env.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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

// A port on loopback that nothing listens on: bound, never listened on, and
// kept for the run so no one else takes it.
struct ClosedPort {
  int fd = -1;
  int port = 0;
};

ClosedPort closed_port() {
  ClosedPort c;
  c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (c.fd < 0 || ::bind(c.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::getsockname(c.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("splash: a closed port");
    std::exit(1);
  }
  c.port = ntohs(a.sin_port);
  return c;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Stat {
  std::string comm;
  pid_t pgrp = 0;
  long long ticks = 0;  // user + system
};

std::optional<Stat> stat_of(const fs::path& proc) {
  const std::string text = read_text(proc / "stat");
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  Stat s;
  s.comm = text.substr(open + 1, close - open - 1);
  // After the name: state ppid pgrp session tty tpgid flags minflt cminflt
  // majflt cmajflt utime stime.
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  std::vector<std::string> f;
  while (f.size() < 13 && rest >> field) f.push_back(field);
  if (f.size() < 13) return std::nullopt;
  s.pgrp = static_cast<pid_t>(std::stol(f[2]));
  s.ticks = std::stoll(f[11]) + std::stoll(f[12]);
  return s;
}

// The web processes of the group `group`: pid and CPU ticks so far.
std::vector<std::pair<pid_t, long long>> web_processes(pid_t group) {
  std::vector<std::pair<pid_t, long long>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto s = stat_of(entry.path());
    if (s && s->pgrp == group && s->comm.starts_with("WebKitWebProces"))
      found.emplace_back(static_cast<pid_t>(std::stol(name)), s->ticks);
  }
  return found;
}

void end_group(pid_t pid) {
  ::kill(-pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(3);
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

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& log) {
  std::vector<char*> av, ev;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  for (const auto& e : env) ev.push_back(const_cast<char*>(e.c_str()));
  ev.push_back(nullptr);
  std::fflush(nullptr);  // else the child writes what the parent had buffered
  pid_t pid = ::fork();
  if (pid < 0) {
    std::perror("fork");
    return -1;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    if (FILE* f = std::freopen(log.c_str(), "w", stdout)) {
      (void)f;
      ::dup2(1, 2);
    }
    ::execve(av[0], av.data(), ev.data());
    _exit(127);
  }
  ::setpgid(pid, pid);
  return pid;
}

// The share of one core (%) that the web processes of `argv` used over
// `window`, once `settle` has passed since the first of them appeared; none
// when no web process came or the program ended.
std::optional<double> web_share(const std::vector<std::string>& argv,
                                const std::vector<std::string>& env, const fs::path& log,
                                std::chrono::seconds settle, std::chrono::seconds window) {
  const pid_t pid = spawn(argv, env, log);
  if (pid < 0) return std::nullopt;
  auto ended = [pid] {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (web_processes(pid).empty() && Clock::now() < deadline && !ended())
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::optional<double> share;
  if (!web_processes(pid).empty()) {
    std::this_thread::sleep_for(settle);
    auto total = [pid] {
      long long t = 0;
      for (const auto& [p, ticks] : web_processes(pid)) t += ticks;
      return t;
    };
    const auto t0 = Clock::now();
    const long long before = total();
    std::this_thread::sleep_for(window);
    const long long after = total();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // A web process that ended in the window takes its ticks along: not a
    // measure.
    if (after >= before && !ended())
      share = 100.0 * static_cast<double>(after - before) /
              static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
  }
  end_group(pid);
  if (!share)
    std::fprintf(stderr, "splash: no measure from %s; see %s\n", argv[0].c_str(), log.c_str());
  return share;
}

fs::path fresh_root() {
  std::string pattern = (fs::temp_directory_path() / "zav-bench-splash-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "splash: no display (run it through tests/run_under_x.sh)\n");
    return 1;
  }
  const ClosedPort away = closed_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(away.port);
  const auto settle = std::chrono::seconds(bench::quick() ? 1 : 4);
  const auto window = std::chrono::seconds(bench::quick() ? 2 : 10);
  const int rounds = bench::quick() ? 1 : 3;

  const fs::path work = fresh_root();
  const fs::path plain = work / "plain.html";
  std::ofstream(plain) << "<!doctype html><meta charset=utf-8><title>Zav Helmora</title>"
                          "<body style=\"background:#eef4f8\"><p>Connecting…</p>\n";

  struct Renderer {
    const char* name;
    bool cpu;  // compositing off: WebKit paints on the CPU
  } renderers[] = {{"software rendering (CPU)", true}, {"software GL (llvmpipe)", false}};

  int failed = 0;
  for (const auto& r : renderers) {
    std::vector<double> splash, page;
    for (int i = 0; i < rounds; ++i) {
      for (int arm = 0; arm < 2; ++arm) {
        const fs::path root = work / (std::string(r.cpu ? "cpu-" : "gl-") + std::to_string(i) +
                                      (arm == 0 ? "-splash" : "-plain"));
        auto env = test_support::make_private_env(
            root, {.named_folders = false, .carrier_portals = base + "/portal/"});
        env["LIBGL_ALWAYS_SOFTWARE"] = "1";
        std::vector<std::string> launch =
            test_support::launch_env(env, {{"ZAV_COCKPIT_URL", base + "/"}});
        std::erase_if(launch, [](const std::string& kv) {
          return kv.starts_with("WEBKIT_DISABLE_COMPOSITING_MODE=");
        });
        if (r.cpu) launch.emplace_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
        const fs::path log = root.string() + ".log";
        auto share = arm == 0 ? web_share({ZAV_DESKTOP_BIN}, launch, log, settle, window)
                              : web_share({ZAV_STARTUP_BARE_BIN, "file://" + plain.string()},
                                          launch, log, settle, window);
        if (!share) {
          ++failed;
          continue;
        }
        std::printf("  %s, round %d, %s: %.2f %% of one core\n", r.name, i + 1,
                    arm == 0 ? "the splash" : "a plain page", *share);
        (arm == 0 ? splash : page).push_back(*share);
      }
    }
    if (splash.empty() || page.empty()) continue;
    const double s = percentile(splash, 0.5), p = percentile(page, 0.5);
    bench::row(std::string("splash web process CPU, ") + r.name + ", vs a plain page", s, p, "%",
               "<= 10 % of one core", bench::holds(s <= 10.0));
  }
  // The logs stay when a measure failed.
  std::error_code ec;
  if (!failed) fs::remove_all(work, ec);
  ::close(away.fd);
  return failed ? 1 : 0;
}
