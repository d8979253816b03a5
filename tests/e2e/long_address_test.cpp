// A portal page that builds its downloads from page-sized data: addresses,
// beside the cockpit's calls: no call waits for seconds, every download
// lands. The figures are printed (calls, slowest, the time the cockpit spent
// in calls over 100 ms, the shell's peak resident size).

#include "dock_e2e.h"

#include <gtest/gtest.h>

#include <fstream>

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The largest peak resident size among the shell's own processes, in MiB.
long peak_mib(const std::vector<pid_t>& pids) {
  long most = 0;
  for (pid_t pid : pids) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmHWM:")) most = std::max(most, std::stol(line.substr(6)) / 1024);
  }
  return most;
}

class LongAddressE2ETest : public DockE2ETest {
 protected:
  // The page's downloads that landed in the test HOME's Downloads folder.
  int landed() const {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home() / "Downloads", ec))
      n += e.path().filename().string().starts_with("long-") ? 1 : 0;
    return n;
  }
};

TEST_F(LongAddressE2ETest, PageSizedDownloadAddressesLeaveTheCockpitsCallsAnswered) {
  const fs::path hosts = dir() / "long-address-hosts.json";
  std::ofstream(hosts) << R"({"nationallife_portal_domain": "localhost",
                             "fg_domain": "localhost", "firelight_domain": "127.0.0.1"})";
  ASSERT_NO_FATAL_FAILURE(start({{"ZAV_DOCK_HOSTS_FILE", hosts.string()}}));
  EXPECT_EQ(answer("carrier_open", {{"id", "fg"}}), fw::Json(nullptr));
  ASSERT_TRUE(wait_for([&] { return portal_reported("fg", "portal"); }, kPage))
      << "the F&G portal never loaded";
  const long before = peak_mib(shell_processes());

  // The cockpit asks for the dock's state, one call after another, for 20 s.
  ASSERT_TRUE(
      drop("zav-cockpit-eval", "(function(){" + kRep +
                                   "var s=window.__SHELL__,times=[],end=performance.now()+20000;"
                                   "var next=function(){if(performance.now()>end)"
                                   "return rep({kind:'timed',times:times});var t=performance.now();"
                                   "s.core.invoke('dock_state',{}).then(function(){times.push("
                                   "performance.now()-t);next();},function(e){rep({kind:'timed',"
                                   "times:times,error:String(e)});});};next();})();"));
  // Six links to 33,554,468-byte PDFs (whole base64 groups), one every 1.5 s.
  ASSERT_TRUE(drop("zav-carrier-eval-fg",
                   "(function(){" + kRep +
                       "var body='A'.repeat(33554440),n=0;var click=function(){"
                       "if(n>=6)return rep({kind:'clicked'});var a=document.createElement('a');"
                       "a.download='long-'+n+'.pdf';a.href='data:application/pdf;base64,'+body;"
                       "document.body.appendChild(a);a.click();a.remove();n++;"
                       "setTimeout(click,1500);};click();})();"));
  std::optional<fw::Json> got;
  ASSERT_TRUE(wait_for([&] { return (got = report("timed")).has_value(); }, 90s))
      << "the cockpit's calls never ended";
  EXPECT_TRUE(report("clicked").has_value()) << "the page never finished its clicks";
  EXPECT_FALSE(got->contains("error")) << got->dump();
  std::vector<double> times = (*got)["times"].get<std::vector<double>>();
  ASSERT_GE(times.size(), 20u) << got->dump();
  std::sort(times.begin(), times.end());
  const double p95 = times[times.size() * 95 / 100];
  // The time the cockpit waited on calls slower than 100 ms.
  double stalled = 0;
  for (double t : times) stalled += t > 100 ? t : 0;
  std::printf(
      "dock_state beside page-sized downloads: %zu calls, median %.0f ms, p95 %.0f ms, "
      "slowest %.0f %.0f %.0f ms; peak resident %ld MiB before, %ld MiB after; "
      "%d files; stalled %.0f ms\n",
      times.size(), times[times.size() / 2], p95, times.back(), times[times.size() - 2],
      times[times.size() - 3], before, peak_mib(shell_processes()), landed(), stalled);
  // WebKit's own handling of each address holds the main thread up to about
  // a second; the shell's copies and re-reads of them on top held a call for
  // 11 s and more. A generous bound for a loaded machine.
  EXPECT_LT(times.back(), 4000.0) << "a call waited on the page's addresses";
  // Every download the shell was told of lands. WebKit itself may drop a
  // click that comes while its main thread still reads the address before
  // it (more often on a slow machine): that one never reaches the shell.
  const auto told = [&] {
    int n = 0;
    for (const auto& r : records("dock-download")) n += r.value("action", "") == "accepted";
    return n;
  };
  EXPECT_TRUE(wait_for([&] { return told() > 0 && landed() == told(); }, 60s))
      << landed() << " landed of " << told() << " begun";
}

}  // namespace
}  // namespace e2e
