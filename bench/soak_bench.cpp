// The soak benchmark: the real zav-desktop under the runner's X server
// against the devserver on 127.0.0.1:3000, driven in rounds of a working
// day's mix from its cockpit page (one script per round, a loop of invokes
// inside the page), with pushes sent on the devserver's /live socket and
// downloads started from a portal page beside it. After each round it
// prints the UI process's heap in use (a preloaded probe answers
// mallinfo2().uordblks after malloc_trim(0)) and PSS, and each web
// process's PSS; at the end, the growth per 1,000 operations after the
// warm-up rounds (least squares), beside a bare WebKitGTK program of its own
// (zav_bench_soak_bare) replaying the same page churn and placements on the
// same pages.
//
// Usage: zav_bench_soak [--rounds N] [--warmup N] [--only KIND] [--heaptrack FILE]
//                       [--no-bare] [--full-collections]
//   --rounds N        rounds in all (default 100)
//   --warmup N        rounds before the growth is measured (default 40): the
//                     compiled-code memory of the portal that goes to a new
//                     document each round takes one step of about 0.4 MB
//                     near its 33rd document and then stays flat, and the
//                     fit must not take that step for growth
//   KIND: dock, server_get, downloads, pushes, keychain, plans, or several
//         with commas between (default: all)
//   --heaptrack FILE  attach heaptrack to the UI process after the warm-up
//                     rounds and write FILE(.zst) when the shell ends
//   --full-collections  every web process, the shell's and the bare
//                     program's, collects its JavaScript heap in full every
//                     2 s: the growth left is what the pages keep
// ZAV_SOAK_ROUNDS sizes a full run; ZAV_BENCH_QUICK=1 makes it a smoke run.
// Run it in a network namespace of its own (bench/run does).
#include "../tests/e2e/process.h"
#include "devserver/live.h"
#include "devserver/product.h"
#include "devserver/server.h"
#include "devserver/state.h"
#include "framework/json.h"
#include "report.h"
#include "support/eventually.h"
#include "support/keyring.h"
#include "support/private_env.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef ZAV_DESKTOP_BIN
#error "ZAV_DESKTOP_BIN must name the shell"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kServer = "http://localhost:3000";
constexpr const char* kPortal = "http://localhost:3000/portal/fill/home";
const std::vector<std::string> kCarriers = {"nationallife", "moo", "fg", "amer", "ib"};
// The carrier whose portal is closed and opened again each dock round.
constexpr const char* kChurned = "ib";
const std::vector<std::string> kKinds = {"dock",   "server_get", "downloads",
                                         "pushes", "keychain",   "plans"};
// The portal whose page runs the trusted-input plans (checked and measured,
// not delivered: the dock rounds hide and show the portals under them).
constexpr const char* kPlanner = "moo";
// The portal whose page goes to a new document each dock round.
constexpr const char* kNavigated = "amer";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string text_of(const fw::Json& j, const std::string& key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  return test_support::eventually(pred, timeout, 100ms);
}

// A process's memory from smaps_rollup, in MB: its PSS, and what it alone
// holds (private clean and dirty pages). PSS also moves when another process
// starts or ends sharing a library's pages; the private pages move only with
// the process's own work, so growth is judged on them.
struct Memory {
  double pss = -1, own = -1;  // -1: the process is gone
};

Memory memory_of(pid_t pid) {
  std::istringstream in(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
  Memory m;
  double own = 0;
  bool any = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Pss:")) m.pss = std::atof(line.c_str() + 4) / 1024.0;
    if (line.starts_with("Private_Clean:") || line.starts_with("Private_Dirty:")) {
      own += std::atof(line.c_str() + line.find(':') + 1) / 1024.0;
      any = true;
    }
  }
  if (any) m.own = own;
  return m;
}

// The heap in use of the probed process (MB): uordblks + hblkhd after
// malloc_trim(0); nullopt when the probe does not answer.
std::optional<double> probe_heap(const fs::path& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::snprintf(at.sun_path, sizeof at.sun_path, "%s", socket_path.c_str());
  std::optional<double> out;
  char buf[128] = {};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::write(fd, "?", 1) == 1) {
    std::size_t got = 0;
    for (ssize_t n; got < sizeof buf - 1 && (n = ::read(fd, buf + got, sizeof buf - 1 - got)) > 0;)
      got += static_cast<std::size_t>(n);
    unsigned long long used = 0, mapped = 0, arena = 0;
    if (std::sscanf(buf, "%llu %llu %llu", &used, &mapped, &arena) == 3)
      out = static_cast<double>(used + mapped) / (1024.0 * 1024.0);
  }
  ::close(fd);
  return out;
}

// The navigated portal's page of a round: a new document, the same page.
std::string navigated_address(int round) {
  return std::string(kPortal) + "?soak=" + std::to_string(round);
}

// A page's report to the devserver, sent again (five times at most, a
// second apart) when the request failed or was refused: one lost report
// would leave the benchmark waiting for a round that has ended.
constexpr std::string_view kReportFunction =
    "function(body){var n=0;(function send(){fetch('/__test/report',{method:'POST',headers:{"
    "'Content-Type':'application/json'},body:JSON.stringify(body)}).then(function(r){if(!r.ok)"
    "throw r.status;}).catch(function(){if(++n<5)setTimeout(send,1000);});})();}";

// The page scripts of a round, the same in the shell's pages and the bare
// program's: the navigated portal's new document, and the downloads its page
// starts a little apart.
std::string navigation_script(int round) {
  return "location.href=" + fw::dump_json(fw::Json(navigated_address(round))) + ";";
}
std::string downloads_script(int round, int count) {
  return "(function(){var k=0;(function next(){if(k++<" + std::to_string(count) +
         "){location.href='/dl/quote.pdf?soak=" + std::to_string(round) +
         "-'+k;setTimeout(next,700);}})();})();";
}

// The least-squares slope of y over x, and its standard error: how far
// the samples' scatter alone moves it.
struct Fit {
  double slope = 0, error = 0;
};

Fit fit(const std::vector<double>& x, const std::vector<double>& y) {
  const std::size_t n = x.size();
  if (n < 2) return {};
  double mx = 0, my = 0;
  for (std::size_t i = 0; i < n; ++i) mx += x[i], my += y[i];
  mx /= static_cast<double>(n), my /= static_cast<double>(n);
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < n; ++i)
    sxy += (x[i] - mx) * (y[i] - my), sxx += (x[i] - mx) * (x[i] - mx);
  if (sxx <= 0) return {};
  Fit f{.slope = sxy / sxx};
  if (n > 2) {
    double residuals = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double r = y[i] - my - f.slope * (x[i] - mx);
      residuals += r * r;
    }
    f.error = std::sqrt(residuals / static_cast<double>(n - 2) / sxx);
  }
  return f;
}

struct Options {
  int rounds = 100;
  int warmup = 40;
  std::set<std::string> kinds{kKinds.begin(), kKinds.end()};
  std::string heaptrack;
  bool bare = true;
  bool quick = false;
};

// What one round asks, by kind.
struct Mix {
  int dock_passes = 8;  // each: open, place and focus every carrier, then hide
  int server_gets = 60;
  int downloads = 4;
  int pushes = 70;
  int keychain = 17;
  int plans = 3;
};

// The series of one process, sampled after each round.
struct Series {
  pid_t pid = 0;
  std::vector<double> ops, mb, own;  // own: private pages, for web processes
  void add(double at, double value, double private_mb = 0) {
    ops.push_back(at), mb.push_back(value), own.push_back(private_mb);
  }
};

// Growth per 1,000 operations after warm-up, from rounds at index >= from.
Fit growth_of(const std::vector<double>& ops, const std::vector<double>& mb, std::size_t from) {
  if (ops.size() <= from + 1) return {};
  const auto skip = static_cast<std::ptrdiff_t>(from);
  std::vector<double> x(ops.begin() + skip, ops.end()), y(mb.begin() + skip, mb.end());
  Fit f = fit(x, y);
  return {.slope = f.slope * 1000.0, .error = f.error * 1000.0};
}
double growth(const Series& s, std::size_t from) { return growth_of(s.ops, s.mb, from).slope; }
Fit own_growth(const Series& s, std::size_t from) { return growth_of(s.ops, s.own, from); }

// What the shell's round did to its pages, for the bare program to replay.
struct Churn {
  bool reopen = false;     // the churned portal closed and opened again
  bool navigated = false;  // the navigated portal loaded a new document
  int dock_passes = 0;     // each: every portal shown, placed and focused, then all parked
  int downloads = 0;
  double seconds = 0;
  double ops_after = 0;  // operations so far at the round's end
};

class Soak {
 public:
  explicit Soak(Options o) : opt_(std::move(o)) {
    if (opt_.quick) {
      mix_ = Mix{.dock_passes = 2,
                 .server_gets = 10,
                 .downloads = 1,
                 .pushes = 10,
                 .keychain = 3,
                 .plans = 1};
    }
  }

  int run();

 private:
  bool on(const std::string& kind) const { return opt_.kinds.count(kind) > 0; }
  bool drop(const std::string& name, const std::string& script);
  std::vector<fw::Json> reports_of(const std::string& kind) const {
    std::vector<fw::Json> out;
    for (auto& r : server_.state().reports())
      if (text_of(r, "kind") == kind) out.push_back(r);
    return out;
  }
  std::optional<fw::Json> report(const std::string& kind, const std::string& name = "") const {
    for (auto& r : server_.state().reports())
      if (text_of(r, "kind") == kind && (name.empty() || text_of(r, "name") == name)) return r;
    return std::nullopt;
  }
  // Portal tabs loaded so far: every carrier shows the same page.
  std::size_t portals_loaded() const {
    std::size_t n = 0;
    for (auto& r : reports_of("portal")) n += text_of(r, "tab") == "portal";
    return n;
  }
  std::string round_script() const;
  std::string plans_script() const;
  int pdfs_saved() const;
  bool start_shell();
  bool shell_rounds();
  bool bare_rounds();
  void print_growth();
  std::string label_of(pid_t pid) const {
    for (const auto& [label, p] : labels_)
      if (p == pid) return label;
    return "";
  }

  Options opt_;
  Mix mix_;
  devserver::Server server_;
  fs::path root_;
  std::map<std::string, std::string> env_;
  std::optional<e2e::Child> shell_;
  std::optional<e2e::Child> heaptrack_;
  std::map<std::string, pid_t> labels_;  // web process by page: "cockpit", a carrier
  Series ui_heap_, ui_pss_;
  std::map<std::string, Series> web_;  // by label
  std::map<std::string, Series> bare_web_;
  std::vector<Churn> churn_;
  double ops_ = 0;
  std::map<std::string, double> ops_by_kind_;
};

bool Soak::drop(const std::string& name, const std::string& script) {
  const fs::path folder = env_.at("TMPDIR") + "/zav-triggers-" + std::to_string(::geteuid());
  if (!wait_until([&] { return fs::is_directory(folder); }, 30s)) return false;
  const fs::path aside = folder / (".part-" + name);
  std::ofstream(aside, std::ios::binary) << script;
  std::error_code ec;
  fs::rename(aside, folder / name, ec);
  return !ec && wait_until([&] { return !fs::exists(folder / name); }, 10s);
}

bool Soak::start_shell() {
  char pattern[] = "/tmp/zav-soak-XXXXXX";
  if (!::mkdtemp(pattern)) return false;
  root_ = pattern;
  env_ = test_support::make_private_env(
      root_, {.named_folders = false, .carrier_portals = std::string(kServer) + "/portal/"});
  const fs::path hosts = root_ / "dock-hosts.json";
  std::ofstream(hosts) << R"({"fg_domain": "localhost", "firelight_domain": "127.0.0.1"})";
  auto port = server_.start(3000);
  if (!port) {
    std::cerr << "soak: the devserver did not start: " << port.error() << "\n";
    return false;
  }
  if (on("keychain")) {
    server_.state().set_switch("whoami_body", R"({"profile":{"id":"agent-soak-1"}})");
    if (!test_support::start_test_keyring(
            "throwaway-soak-keyring",
            {"HOME=" + env_.at("HOME"), "XDG_DATA_HOME=" + env_.at("XDG_DATA_HOME"),
             "XDG_RUNTIME_DIR=" + env_.at("XDG_RUNTIME_DIR")})) {
      std::cerr << "soak: gnome-keyring-daemon did not come up; keychain acts left out\n";
      opt_.kinds.erase("keychain");
    }
  }
  std::map<std::string, std::string> extra = {
      {"ZAV_COCKPIT_URL", std::string(kServer) + "/"},
      {"ZAV_DOCK_HOSTS_FILE", hosts.string()},
      {"ZAV_T8_DRIVE", "1"},
      // The local fill-test mode: every carrier's portal is this one page on
      // loopback, where the trusted-input plans are allowed.
      {"ZAV_FILL_TEST_URL", kPortal},
  };
  if (opt_.heaptrack.empty()) {
    extra["LD_PRELOAD"] = ZAV_SOAK_PROBE_LIB;
    extra["ZAV_SOAK_PROBE"] = (root_ / "probe.sock").string();
  }
  auto env = env_;
  auto child = e2e::Child::spawn({.argv = {ZAV_DESKTOP_BIN},
                                  .env = test_support::launch_env(env, extra),
                                  .stdout_path = root_ / "shell.stdout",
                                  .stderr_path = root_ / "shell.stderr"});
  if (!child) {
    std::cerr << "soak: " << child.error() << "\n";
    return false;
  }
  shell_.emplace(std::move(child.value()));
  if (!wait_until([&] { return report("done").has_value(); }, 60s)) {
    std::cerr << "soak: the cockpit page never loaded; see " << root_ << "\n";
    return false;
  }
  // The remembered carrier opens at start; the cockpit's is the oldest.
  if (!wait_until([&] { return portals_loaded() >= 1; }, 45s)) return false;
  auto seen = e2e::web_processes(shell_->pid());
  if (seen.size() < 2) {
    std::cerr << "soak: " << seen.size() << " web processes at start\n";
    return false;
  }
  labels_["cockpit"] = seen[0];
  labels_["nationallife"] = seen.back();
  std::set<pid_t> known(seen.begin(), seen.end());
  // Every portal open, each one's web process the one that came with it.
  for (const auto& c : kCarriers) {
    if (c == "nationallife") continue;
    const std::size_t before = portals_loaded();
    if (!drop("zav-cockpit-eval", "window.__SHELL__.core.invoke('carrier_open',{id:" +
                                      fw::dump_json(fw::Json(c)) + "});"))
      return false;
    if (!wait_until([&] { return portals_loaded() > before; }, 45s)) {
      std::cerr << "soak: the " << c << " portal never loaded\n";
      return false;
    }
    for (pid_t p : e2e::web_processes(shell_->pid()))
      if (known.insert(p).second) labels_[c] = p;
  }
  // The cockpit counts what it hears, and keeps nothing else of it. A call
  // without an answer in 60 s is a failed call of the round, not a hang, and
  // a report the server did not take is sent again.
  if (!drop("zav-cockpit-eval",
            "(function(){var s=window.__SHELL__;window.__soak={pushes:0,downloads:0,rounds:0,"
            "call:function(c,a){return new Promise(function(ok,no){var t=setTimeout(function(){"
            "no('no answer in 60 s');},60000);s.core.invoke(c,a).then(function(v){clearTimeout(t);"
            "ok(v);},function(e){clearTimeout(t);no(e);});});},report:" +
                std::string(kReportFunction) +
                "};Promise.all([s.event.listen('zav-push',function(){window.__soak.pushes++;}),"
                "s.event.listen('zav-dock-download',function(){window.__soak.downloads++;})])"
                ".then(function(){window.__soak.report({kind:'soak-listening'});});})();"))
    return false;
  if (!wait_until([&] { return report("soak-listening").has_value(); }, 15s)) return false;
  if (on("pushes") &&
      !wait_until([&] { return !server_.state().product().live_links().empty(); }, 30s)) {
    std::cerr << "soak: the shell never opened /live\n";
    return false;
  }
  return true;
}

// The same text every round, the round's number counted by the page itself:
// each distinct script a page is given stays in its engine's code cache, and
// the bare program's pages are given none of these.
std::string Soak::round_script() const {
  fw::Json ops = fw::Json::array();
  if (on("dock")) {
    for (int p = 0; p < mix_.dock_passes; ++p) {
      for (const auto& c : kCarriers) {
        ops.push_back({"carrier_open", {{"id", c}}});
        ops.push_back({"carrier_place", {{"x", 100 + p}, {"y", 50}, {"w", 400}, {"h", 300}}});
        ops.push_back({"carrier_focus", {{"id", c}}});
      }
      ops.push_back({"carrier_hide", {{"why", "soak"}}});
    }
    ops.push_back({"carrier_close", {{"id", kChurned}}});
    ops.push_back({"carrier_open", {{"id", kChurned}}});
  }
  if (on("server_get"))
    for (int i = 0; i < mix_.server_gets; ++i)
      ops.push_back({"server_get", {{"path", i % 2 ? "/api/whoami" : "/api/slow?ms=1"}}});
  if (on("keychain"))
    for (int i = 0; i < mix_.keychain; ++i) {
      if (i % 3 == 0)
        ops.push_back({"carrier_keychain",
                       {{"req",
                         {{"op", "set"},
                          {"carrier", "amer"},
                          {"username", "soak-user"},
                          {"password", "soak-pass-" + std::to_string(i)}}}}});
      else if (i % 3 == 1)
        ops.push_back({"carrier_keychain", {{"req", {{"op", "held"}}}}});
      else
        ops.push_back({"carrier_keychain", {{"req", {{"op", "forget"}, {"carrier", "amer"}}}}});
    }
  // The calls one after another, as a cockpit makes them; the first error
  // of each command is kept for the report.
  return "(async function(){var q=window.__soak,ops=" + fw::dump_json(ops) +
         ",ok=0,bad=0,errs={};for(var i=0;i<ops.length;i++){try{await q.call(ops[i][0],ops[i][1]);"
         "ok++;}catch(e){bad++;if(!errs[ops[i][0]])errs[ops[i][0]]=String(e);}}q.report({kind:"
         "'round',name:'round#'+(++q.rounds),ok:ok,bad:bad,errs:errs,pushes:q.pushes,downloads:"
         "q.downloads,nodes:document.getElementsByTagName('*').length});})();";
}

// The round's trusted-input plans, from the planner portal's own page: a
// click on a field and a typed text, each checked against the page's host
// and measured on screen. Its text too is the same every round.
std::string Soak::plans_script() const {
  const fw::Json plan = {
      {"host", "localhost"},
      {"dry_run", true},
      {"steps",
       {{{"op", "click"}, {"kind", "field"}, {"name", "q"}, {"x", 40}, {"y", 30}},
        {{"op", "type"}, {"text", "soak text"}}}}};
  return "(async function(){var ok=0,bad=0,err='';for(var i=0;i<" + std::to_string(mix_.plans) +
         ";i++){try{var a=await window.__SHELL__.core.invoke('trusted_input',{plan:" +
         fw::dump_json(plan) +
         "});if(a&&a.ok)ok++;else{bad++;err=JSON.stringify(a);}}catch(e){bad++;err=String(e);}}(" +
         std::string(kReportFunction) +
         ")({kind:'plans',name:'plans#'+(window.__soakPlans=(window.__soakPlans||0)+1),ok:ok,"
         "bad:bad,err:err});})();";
}

int Soak::pdfs_saved() const {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator(env_.at("HOME") + "/Downloads", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    n += it->path().extension() == ".pdf";
  return n;
}

bool Soak::shell_rounds() {
  int downloads_asked = 0, pushes_sent = 0;
  for (int round = 1; round <= opt_.rounds; ++round) {
    const auto began = Clock::now();
    Churn churn;
    const std::string script = round_script();
    if (!drop("zav-cockpit-eval", script)) return false;
    if (on("downloads") && mix_.downloads > 0) {
      // Started by the portal page itself, a little apart.
      if (!drop("zav-carrier-eval-nationallife", downloads_script(round, mix_.downloads)))
        return false;
      downloads_asked += mix_.downloads;
      churn.downloads = mix_.downloads;
    }
    if (on("dock")) {
      if (!drop(std::string("zav-carrier-eval-") + kNavigated, navigation_script(round)))
        return false;
      churn.navigated = true;
    }
    const std::string plans_name = "plans#" + std::to_string(round);
    if (on("plans") && !drop(std::string("zav-carrier-eval-") + kPlanner, plans_script()))
      return false;
    if (on("pushes"))
      for (int i = 0; i < mix_.pushes; ++i) {
        for (auto& link : server_.state().product().live_links())
          link->send_text(fw::dump_json(
              fw::Json{{"type", "fields"}, {"n", pushes_sent}, {"note", "soak push"}}));
        ++pushes_sent;
        std::this_thread::sleep_for(20ms);
      }
    std::optional<fw::Json> done;
    const std::string name = "round#" + std::to_string(round);
    if (!wait_until([&] { return (done = report("round", name)).has_value(); }, 300s)) {
      std::cerr << "soak: round " << round << " never ended; see " << root_ << "\n";
      return false;
    }
    if (on("downloads") && !wait_until([&] { return pdfs_saved() >= downloads_asked; }, 60s)) {
      // Said, and not waited for again in every later round.
      const int saved = pdfs_saved();
      std::fprintf(stderr, "soak: round %d: %d of %d downloads saved\n", round, saved,
                   downloads_asked);
      downloads_asked = saved;
    }
    std::optional<fw::Json> planned;
    if (on("plans") &&
        !wait_until([&] { return (planned = report("plans", plans_name)).has_value(); }, 60s)) {
      std::cerr << "soak: the plans of round " << round << " never ended\n";
      return false;
    }
    // The devserver keeps 10,000 reports at most: what is read goes, or a
    // run of some 200 rounds has its next round's report refused.
    server_.state().forget_reports();
    const int plans_ok = planned ? planned->value("ok", 0) : 0;
    const int plans_bad = planned ? planned->value("bad", 0) : 0;
    int ok = done->value("ok", 0), bad = done->value("bad", 0);
    ok += plans_ok, bad += plans_bad;
    double round_ops = ok + bad;
    ops_by_kind_["invokes"] += round_ops - plans_ok - plans_bad;
    ops_by_kind_["plans"] += plans_ok + plans_bad;
    if (on("pushes")) round_ops += mix_.pushes, ops_by_kind_["pushes"] += mix_.pushes;
    if (on("downloads")) round_ops += mix_.downloads, ops_by_kind_["downloads"] += mix_.downloads;
    if (churn.navigated) round_ops += 1, ops_by_kind_["navigations"] += 1;
    ops_ += round_ops;
    churn.reopen = on("dock");
    churn.dock_passes = on("dock") ? mix_.dock_passes : 0;
    // Let the pages settle before they are measured.
    std::this_thread::sleep_for(1s);
    churn.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    churn.ops_after = ops_;
    churn_.push_back(churn);

    // The heaptrack profile covers the rounds after warm-up.
    if (!opt_.heaptrack.empty() && round == opt_.warmup) {
      auto h = e2e::Child::spawn({.argv = {"/usr/bin/heaptrack", "-o", opt_.heaptrack, "-p",
                                           std::to_string(shell_->pid())},
                                  .env = test_support::launch_env({}, {}),
                                  .stdout_path = root_ / "heaptrack.stdout",
                                  .stderr_path = root_ / "heaptrack.stderr"});
      if (h) heaptrack_.emplace(std::move(h.value()));
      std::this_thread::sleep_for(5s);  // gdb injects the library
    }

    std::optional<double> heap;
    if (opt_.heaptrack.empty()) heap = probe_heap(root_ / "probe.sock");
    const double pss = memory_of(shell_->pid()).pss;
    if (heap) ui_heap_.add(ops_, *heap);
    ui_pss_.add(ops_, pss);
    char heap_text[32] = "-";
    if (heap) std::snprintf(heap_text, sizeof heap_text, "%.2f", heap.value());
    std::string errs = done->value("bad", 0) ? " " + done->value("errs", fw::Json()).dump() : "";
    if (plans_bad) errs += " plans: " + planned->value("err", std::string());
    std::printf("round %d  ops %.0f  (%.1f s, %d failed%s)  ui heap %s MB  ui pss %.1f MB", round,
                ops_, churn.seconds, bad, errs.c_str(), heap_text, pss);
    const auto now = e2e::web_processes(shell_->pid());
    double others = 0;
    int n_others = 0;
    for (pid_t p : now) {
      const std::string label = label_of(p);
      const Memory m = memory_of(p);
      if (m.pss < 0) continue;  // ended since it was listed
      if (label.empty() || label == kChurned) {
        others += m.pss, ++n_others;
        continue;
      }
      auto& s = web_[label];
      s.pid = p;
      s.add(ops_, m.pss, m.own);
      std::printf("  %s %.1f/%.1f", label.c_str(), m.pss, m.own);
    }
    std::printf("  (%d more: %s and doc tabs, %.1f MB)  pushes heard %d/%d  cockpit elements %d\n",
                n_others, kChurned, others, done->value("pushes", 0), pushes_sent,
                done->value("nodes", 0));
    std::fflush(stdout);
  }
  return true;
}

bool Soak::bare_rounds() {
  const fs::path fifo = root_ / "bare.fifo", downloads = root_ / "bare-downloads";
  fs::create_directories(downloads);
  if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
  auto env = test_support::launch_env(test_support::make_private_env(root_ / "bare"), {});
  auto child = e2e::Child::spawn({.argv = {ZAV_SOAK_BARE_BIN, fifo.string(), downloads.string()},
                                  .env = env,
                                  .stdout_path = root_ / "bare.stdout",
                                  .stderr_path = root_ / "bare.stderr"});
  if (!child) return false;
  e2e::Child bare = std::move(child.value());
  std::ofstream to(fifo);
  auto say = [&](const std::string& line) { to << line << "\n" << std::flush; };
  auto loaded = [&](const std::string& name) {
    return wait_until(
        [&] {
          return read_file(root_ / "bare.stdout").find("loaded " + name + " ") != std::string::npos;
        },
        45s);
  };
  std::map<std::string, pid_t> labels;
  std::set<pid_t> known;
  auto take_new = [&](const std::string& label) {
    for (pid_t p : e2e::web_processes(bare.pid()))
      if (known.insert(p).second) labels[label] = p;
  };
  say("view cockpit " + std::string(kServer) + "/");
  if (!loaded("cockpit")) return false;
  take_new("cockpit");
  for (const auto& c : kCarriers) {
    say("view " + c + " " + kPortal);
    if (!loaded(c)) return false;
    take_new(c);
  }
  say("show " + kCarriers.back());  // as in the shell: the portal opened last
  std::printf("bare:");
  for (const auto& [l, p] : labels) std::printf(" %s=%d", l.c_str(), p);
  std::printf("\n");
  int round = 0;
  for (const Churn& c : churn_) {
    ++round;
    const auto began = Clock::now();
    // The dock's placements, a command at about the pace the cockpit's
    // invokes take them, so each shown page is drawn at its place.
    for (int p = 0; p < c.dock_passes; ++p) {
      for (const auto& name : kCarriers)
        for (const std::string& line :
             {"show " + name, "place " + std::to_string(100 + p) + " 50 400 300",
              "focus " + name}) {
          say(line);
          std::this_thread::sleep_for(30ms);
        }
      say("hide");
    }
    if (c.reopen) {
      say(std::string("close ") + kChurned);
      say(std::string("view ") + kChurned + " " + kPortal);
    }
    if (c.navigated) say(std::string("js ") + kNavigated + " " + navigation_script(round));
    // The same scripts in the same pages, so both sides load alike.
    if (c.downloads > 0) say("js nationallife " + downloads_script(round, c.downloads));
    // As long as the shell's round took: the pages' own timers run as long.
    const auto spent = std::chrono::duration<double>(Clock::now() - began).count();
    if (spent < c.seconds)
      std::this_thread::sleep_for(std::chrono::duration<double>(c.seconds - spent));
    std::printf("bare round %d  ops %.0f", round, c.ops_after);
    for (const auto& [label, pid] : labels) {
      if (label == kChurned) continue;
      const Memory m = memory_of(pid);
      if (m.pss < 0) {
        std::printf("  %s gone", label.c_str());
        continue;
      }
      auto& s = bare_web_[label];
      s.pid = pid;
      s.add(c.ops_after, m.pss, m.own);
      std::printf("  %s %.1f/%.1f", label.c_str(), m.pss, m.own);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  say("quit");
  bare.end_group();
  return true;
}

void Soak::print_growth() {
  const auto from = static_cast<std::size_t>(opt_.warmup);
  std::string kinds;
  for (const auto& k : opt_.kinds) kinds += (kinds.empty() ? "" : ",") + k;
  std::printf("\nsoak: %d rounds (%s), %.0f operations (", opt_.rounds, kinds.c_str(), ops_);
  for (const auto& [k, n] : ops_by_kind_) std::printf(" %s %.0f", k.c_str(), n);
  std::printf(" ); growth per 1,000 operations after %zu warm-up rounds (least squares):\n", from);
  const double heap = growth(ui_heap_, from), pss = growth(ui_pss_, from);
  std::printf("  %-14s %9s %9s\n", "process", "shell", "bare");
  std::printf("  %-14s %9.3f %9s  MB (mallinfo2 after malloc_trim)\n", "ui heap",
              ui_heap_.mb.empty() ? 0.0 : heap, "-");
  std::printf("  %-14s %9.3f %9s  MB PSS\n", "ui", pss, "-");
  const std::string suffix = opt_.kinds.size() == kKinds.size() ? "" : " [" + kinds + "]";
  if (!ui_heap_.mb.empty())
    bench::row("soak: UI heap growth per 10,000 ops" + suffix, heap * 10, 0, "MB", "<= 1 MB",
               bench::holds(heap * 10 <= 1.0));
  bench::row("soak: UI PSS growth per 10,000 ops" + suffix, pss * 10, 0, "MB", "-",
             bench::Holds::none);
  std::printf("  %-14s %9s %9s %16s %16s  MB per 1,000 ops (web processes)\n", "", "pss", "bare",
              "private", "bare");
  for (const auto& [label, s] : web_) {
    const double pss_ours = growth(s, from);
    const Fit mine = own_growth(s, from);
    const double ours = mine.slope;
    auto it = bare_web_.find(label);
    const bool has_bare = it != bare_web_.end();
    const double pss_floor = has_bare ? growth(it->second, from) : 0;
    const Fit bare = has_bare ? own_growth(it->second, from) : Fit{};
    const double floor = bare.slope;
    char pss_text[32] = "-", floor_text[32] = "-";
    if (has_bare) {
      std::snprintf(pss_text, sizeof pss_text, "%.3f", pss_floor);
      std::snprintf(floor_text, sizeof floor_text, "%.3f ± %.3f", floor, bare.error);
    }
    std::printf("  %-14s %9.3f %9s %9.3f ± %.3f %16s\n", label.c_str(), pss_ours, pss_text, ours,
                mine.error, floor_text);
    std::string name = "soak: " + label;
    name += " web process PSS growth per 1,000 ops";
    name += suffix;
    bench::row(name, pss_ours, pss_floor, "MB", "-", bench::Holds::none);
    name = "soak: " + label;
    name += " web process private growth per 1,000 ops";
    name += suffix;
    // The cockpit has no floor: the bare program's page makes no calls.
    // A portal's goal is 10 % over the floor's growth (never less than
    // nothing), beyond what the two fits' scatter alone can move them (two
    // standard errors of their difference).
    const bool judged = has_bare && label != "cockpit";
    const double scatter = 2 * std::sqrt(mine.error * mine.error + bare.error * bare.error);
    const bool held = ours <= std::max(floor, 0.0) * 1.1 + scatter;
    bench::row(name, ours, floor, "MB", judged ? "<= bare + 10 %" : "-",
               judged ? bench::holds(held) : bench::Holds::none);
  }
}

int Soak::run() {
  e2e::become_subreaper();
  const auto began = Clock::now();
  int rc = start_shell() && shell_rounds() ? 0 : 1;
  if (shell_) {
    // Killed, not asked to quit: what the shell still holds at its end (and
    // took since the warm-up) is what the profile shows as leaked.
    if (heaptrack_) {
      ::kill(shell_->pid(), SIGKILL);
      shell_->wait_exit(30s);
      heaptrack_->wait_exit(120s);
    }
    shell_->end_group();
  }
  if (rc == 0 && opt_.bare && !bare_rounds()) {
    std::cerr << "soak: the bare program's rounds failed; see " << root_ << "\n";
    rc = 1;
  }
  if (rc == 0) print_growth();
  server_.stop();
  std::printf("soak: %.0f s in all; folder %s\n",
              std::chrono::duration<double>(Clock::now() - began).count(), root_.c_str());
  if (rc == 0 && !std::getenv("ZAV_SOAK_KEEP")) {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.quick = bench::quick();
  if (const char* r = std::getenv("ZAV_SOAK_ROUNDS")) o.rounds = std::atoi(r);
  auto usage = [] {
    std::fprintf(stderr,
                 "usage: zav_bench_soak [--rounds N] [--warmup N] [--only KIND[,KIND...]] "
                 "[--heaptrack FILE] [--no-bare] [--full-collections]\n"
                 "  KIND: dock server_get downloads pushes keychain plans\n");
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      o.rounds = std::atoi(argv[++i]);
    } else if (a == "--warmup" && i + 1 < argc) {
      o.warmup = std::atoi(argv[++i]);
      if (o.warmup < 0) return usage();
    } else if (a == "--only" && i + 1 < argc) {
      // One kind or several, with commas between.
      std::istringstream list(argv[++i]);
      o.kinds.clear();
      for (std::string k; std::getline(list, k, ',');) {
        if (std::find(kKinds.begin(), kKinds.end(), k) == kKinds.end()) return usage();
        o.kinds.insert(k);
      }
      if (o.kinds.empty()) return usage();
    } else if (a == "--heaptrack" && i + 1 < argc) {
      o.heaptrack = argv[++i];
    } else if (a == "--no-bare") {
      o.bare = false;
    } else if (a == "--full-collections") {
      // The engine's own switches, which both sides' web processes take
      // from the environment: a full collection every 2 s, so what is
      // measured is what the pages keep, not garbage not collected yet.
      ::setenv("JSC_useGenerationalGC", "false", 1);
      ::setenv("JSC_collectContinuously", "true", 1);
      ::setenv("JSC_collectContinuouslyPeriodMS", "2000", 1);
    } else if (a.starts_with("--benchmark_")) {
      // bench/run's flags for the benchmark library's programs.
    } else {
      return usage();
    }
  }
  if (o.quick) o.rounds = 2, o.warmup = 0;
  if (o.rounds < 2) return usage();
  o.warmup = std::min(o.warmup, o.rounds - 2);
  return Soak(std::move(o)).run();
}
