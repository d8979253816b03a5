// A carrier portal whose web process is killed (as a crash or the memory
// killer would) comes back on its own, on the address it showed, with no
// key press: the answer of an application form is loaded afresh, never
// posted again, and the page's calls answer once more. Each reload after a
// loss waits longer than the one before; a portal killed on every load is
// given up, shown so to the cockpit, and opened anew by its next open. The
// cockpit's own reloads after a loss are paced the same way.
#include "dock_e2e.h"

#include "base/lost_process.h"

#include <signal.h>
#include <unistd.h>

#include <set>
#include <thread>

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr const char* kApply = "/portal/amer/apply";

// The shortest wait before the nth reload in a row after a loss, in ms.
std::int64_t least_pause(std::size_t nth) {
  const auto& p = base::kLostProcessPauses;
  return p[std::min(nth, p.size() - 1)].count();
}

class LostProcessE2ETest : public DockE2ETest {
 protected:
  // The web processes WebKit started for this test's shell.
  std::set<pid_t> web_processes() const {
    const std::string home_entry = "HOME=" + home().string();
    std::set<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::error_code link_ec;
      if (fs::read_symlink(entry.path() / "exe", link_ec).filename() != "WebKitWebProcess")
        continue;
      std::istringstream vars(read_file(entry.path() / "environ"));
      for (std::string var; std::getline(vars, var, '\0');)
        if (var == home_entry) {
          found.insert(static_cast<pid_t>(std::stol(name)));
          break;
        }
    }
    return found;
  }
  // The Americo portal's reports of the application's answer.
  std::size_t answer_reports() const {
    std::size_t n = 0;
    for (auto& r : reports_of("portal"))
      n += text(r, "carrier") == "amer" && text(r, "href").find(kApply) != std::string::npos;
    return n;
  }
  bool logged_for(const std::string& kind, const std::string& view) const {
    for (auto& r : records(kind))
      if (r.value("view", "") == view) return true;
    return false;
  }
  // The times (ms since the epoch) of the event-log records of `kind` whose
  // data matches `field` = `value`, oldest first.
  std::vector<std::int64_t> times(const std::string& kind, const std::string& field,
                                  const std::string& value) const {
    std::vector<std::int64_t> out;
    std::istringstream in(read_file(log_file()));
    for (std::string line; std::getline(in, line);) {
      auto r = fw::parse_json(line);
      if (!r || !r->is_object() || r->value("kind", "") != kind) continue;
      const fw::Json& data = (*r)["data"];
      if (data.is_object() && text(data, field) == value) out.push_back(r->value("ts", 0LL));
    }
    return out;
  }
  // The gap from each loss to the reload that followed it, as `after`
  // records tell; the losses without one are left out.
  static std::vector<std::int64_t> gaps(const std::vector<std::int64_t>& lost,
                                        const std::vector<std::int64_t>& after) {
    std::vector<std::int64_t> out;
    for (std::int64_t at : lost)
      for (std::int64_t next : after)
        if (next >= at) {
          out.push_back(next - at);
          break;
        }
    return out;
  }
  std::size_t amer_loads() const {
    std::size_t n = 0;
    for (auto& r : reports_of("portal")) n += text(r, "carrier") == "amer";
    return n;
  }
  // Kills the web processes that are not in `keep` and have run half a
  // second at least; answers how many. A process killed while it starts,
  // before it has told WebKit its PID, ends the whole shell in WebKit
  // itself ("readPIDFromPeer"), whatever the shell does: the kills here
  // stand for a crash or the memory killer, which come later.
  std::size_t kill_all_but(const std::set<pid_t>& keep) {
    std::size_t n = 0;
    wait_for(
        [&] {
          for (pid_t pid : web_processes())
            if (!keep.contains(pid) && age_s(pid) >= 0.5) n += ::kill(pid, SIGKILL) == 0;
          return n > 0;
        },
        10s);
    return n;
  }
  // Seconds since the process started; 0 when unreadable.
  static double age_s(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    // The start time is the 22nd field, the 20th after the name.
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    double uptime = 0;
    std::istringstream(read_file("/proc/uptime")) >> uptime;
    const auto ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double started = std::strtod(field.c_str(), nullptr) / ticks;
    return field.empty() ? 0 : uptime - started;
  }
};

TEST_F(LostProcessE2ETest, AKilledPortalComesBackOnItsPageWithoutSendingTheFormAgain) {
  // Mutual of Omaha remembered: no portal is built at start, so the web
  // processes that come with the Americo portal are its own.
  fs::create_directories(data_folder());
  std::ofstream(data_folder() / "dock-active") << "moo";
  ASSERT_NO_FATAL_FAILURE(start());
  const std::set<pid_t> before = web_processes();
  ASSERT_FALSE(before.empty()) << "no web process of the shell was found";

  EXPECT_EQ(answer("carrier_open", {{"id", "amer"}}), fw::Json(nullptr));
  ASSERT_TRUE(
      wait_for([&] { return portal_reported("amer", "portal", "/portal/amer/home"); }, kPage))
      << "the Americo portal never loaded";
  // The agent sends an application: the portal shows the POST's answer.
  ASSERT_TRUE(drop("zav-carrier-eval-amer",
                   "(function(){var f=document.createElement('form');f.method='post';"
                   "f.action='/portal/amer/apply?case=7';var i=document.createElement('input');"
                   "i.name='applicant';i.value='Ana';f.appendChild(i);document.body.appendChild(f);"
                   "f.submit();})();"));
  ASSERT_TRUE(wait_for([&] { return answer_reports() == 1; }, kPage))
      << "the application's answer never showed";
  ASSERT_EQ(devserver::portal_posts(kApply), 1);

  std::vector<pid_t> portal;
  for (pid_t pid : web_processes())
    if (!before.contains(pid)) portal.push_back(pid);
  ASSERT_FALSE(portal.empty()) << "the portal's web process was not found";
  for (pid_t pid : portal) ASSERT_EQ(::kill(pid, SIGKILL), 0) << pid;

  // Back on its own, on the answer's address, by a fresh GET.
  ASSERT_TRUE(wait_for([&] { return answer_reports() == 2; }, kPage))
      << "the portal never came back on its page";
  EXPECT_TRUE(wait_for([&] { return logged_for("web-process-recovered", "carrier_amer"); }, 10s))
      << read_file(log_file());
  EXPECT_EQ(devserver::portal_posts(kApply), 1) << "the application was sent again";
  bool fetched_again = false;
  for (const auto& line : heard())
    fetched_again |= line.find(std::string("GET ") + kApply) != std::string::npos;
  EXPECT_TRUE(fetched_again);
  bool lost = false;
  for (auto& r : records("web-process-lost"))
    if (r.value("view", "") == "carrier_amer") {
      lost = true;
      EXPECT_EQ(r, (fw::Json{{"attempt", 1},
                             {"reason", "crashed"},
                             {"url", "http://localhost:3000/ (3 path segments, query dropped)"},
                             {"view", "carrier_amer"}}));
    }
  EXPECT_TRUE(lost) << read_file(log_file());
  EXPECT_FALSE(logged_for("web-process-lost", "cockpit")) << "only the portal's process was ended";
  EXPECT_FALSE(logged_for("web-process-gave-up", "carrier_amer"));

  // The fresh page's calls answer, and the dock is as it was.
  ASSERT_TRUE(
      drop("zav-carrier-eval-amer",
           "(function(){function rep(r){r.kind='after-call';r.href=location.href;"
           "return fetch('/__test/report',{method:'POST',headers:{'Content-Type':"
           "'application/json'},body:JSON.stringify(r)});}"
           "window.__SHELL__.core.invoke('server_get',{path:'/portal/next?carrier=none'})"
           ".then(function(v){rep({text:v});},function(e){rep({error:String(e)});});})();"));
  std::optional<fw::Json> call;
  ASSERT_TRUE(wait_for([&] { return (call = report("after-call")).has_value(); }, 20s))
      << "the recovered page's call never answered";
  EXPECT_NE(text(*call, "href").find(kApply), std::string::npos);
  EXPECT_EQ(text(*call, "error"), "");
  EXPECT_EQ(text(*call, "text"), "{}");
  const fw::Json dock = answer("dock_state", fw::Json::object());
  EXPECT_EQ(dock["active"], "amer");
  EXPECT_EQ(dock["live"], fw::Json::array({"amer"}));
  EXPECT_EQ(dock["tabActive"].value("amer", "portal"), "portal");
}

TEST_F(LostProcessE2ETest, APortalKilledOnEveryLoadIsGivenUpShownErroredAndOpenedAnew) {
  fs::create_directories(data_folder());
  std::ofstream(data_folder() / "dock-active") << "moo";
  ASSERT_NO_FATAL_FAILURE(start());
  const std::set<pid_t> cockpit = web_processes();
  ASSERT_FALSE(cockpit.empty()) << "no web process of the shell was found";

  EXPECT_EQ(answer("carrier_open", {{"id", "amer"}}), fw::Json(nullptr));
  // Killed after each load: the first, then each of the shell's recoveries.
  for (std::size_t load = 1; load <= 1 + base::kProcessRecoveries; ++load) {
    SCOPED_TRACE(load);
    ASSERT_TRUE(wait_for([&] { return amer_loads() >= load; }, kPage))
        << "the portal's load " << load << " never came";
    ASSERT_GT(kill_all_but(cockpit), 0u) << "the portal's web process was not found";
  }
  ASSERT_TRUE(wait_for([&] { return logged_for("web-process-gave-up", "carrier_amer"); }, 30s))
      << read_file(log_file());
  // Given up, the portal is no longer loaded, and the cockpit is told so.
  fw::Json dock;
  ASSERT_TRUE(wait_for(
      [&] {
        dock = answer("dock_state", fw::Json::object());
        return dock["errored"].contains("amer");
      },
      10s))
      << dock.dump();
  std::this_thread::sleep_for(3s);  // a few passes of the address watcher
  dock = answer("dock_state", fw::Json::object());
  EXPECT_EQ(amer_loads(), 1 + static_cast<std::size_t>(base::kProcessRecoveries));
  EXPECT_EQ(dock["live"], fw::Json::array({"amer"}));
  EXPECT_EQ(dock["arrived"], fw::Json::array()) << dock.dump();
  ASSERT_TRUE(dock["errored"].contains("amer")) << dock.dump();
  EXPECT_EQ(dock["errored"]["amer"]["kind"], "web_process_gave_up");
  EXPECT_EQ(dock["errored"]["amer"]["recovering"], false);

  // Each reload waited longer than the one before, a second at the least.
  const auto lost = times("web-process-lost", "view", "carrier_amer");
  const auto back = times("web-process-recovered", "view", "carrier_amer");
  ASSERT_EQ(lost.size(), 1 + static_cast<std::size_t>(base::kProcessRecoveries));
  const auto waited = gaps(lost, back);
  ASSERT_EQ(waited.size(), static_cast<std::size_t>(base::kProcessRecoveries))
      << read_file(log_file());
  for (std::size_t i = 0; i < waited.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(waited[i], least_pause(i));
    if (i > 0) {
      EXPECT_GT(waited[i], waited[i - 1]);
    }
  }

  // The cockpit's next open loads it anew, on a fresh budget.
  const auto opened_at = std::chrono::steady_clock::now();
  EXPECT_EQ(answer("carrier_open", {{"id", "amer"}}), fw::Json(nullptr));
  ASSERT_TRUE(wait_for(
      [&] {
        dock = answer("dock_state", fw::Json::object());
        return dock["arrived"] == fw::Json::array({"amer"}) && !dock["errored"].contains("amer");
      },
      30s))
      << "the portal did not come back by its open: " << dock.dump();
  EXPECT_LT(std::chrono::steady_clock::now() - opened_at, 30s);
  EXPECT_EQ(amer_loads(), 2 + static_cast<std::size_t>(base::kProcessRecoveries));
  const std::size_t recovered = back.size();
  ASSERT_GT(kill_all_but(cockpit), 0u);
  ASSERT_TRUE(wait_for(
      [&] { return times("web-process-recovered", "view", "carrier_amer").size() > recovered; },
      kPage))
      << "the fresh view was not brought back: " << read_file(log_file());
  EXPECT_EQ(times("web-process-gave-up", "view", "carrier_amer").size(), 1u);
  EXPECT_EQ(times("web-process-lost", "view", "carrier_amer").size(), lost.size() + 1);
}

TEST_F(LostProcessE2ETest, ACockpitKilledAgainAndAgainIsReloadedNoSoonerThanASecondAfter) {
  // No portal at start: the web processes are the cockpit's.
  fs::create_directories(data_folder());
  std::ofstream(data_folder() / "dock-active") << "moo";
  ASSERT_NO_FATAL_FAILURE(start());
  auto arrived = [&](std::size_t n) {
    return times("cockpit-arrival", "stage", "committed").size() >= n;
  };
  ASSERT_TRUE(wait_for([&] { return arrived(1); }, kPage)) << read_file(log_file());
  // Killed as soon as it has arrived, three times over.
  for (std::size_t kill = 1; kill <= 3; ++kill) {
    SCOPED_TRACE(kill);
    ASSERT_GT(kill_all_but({}), 0u) << "the cockpit's web process was not found";
    ASSERT_TRUE(wait_for([&] { return arrived(kill + 1); }, kPage)) << read_file(log_file());
  }
  const auto lost = times("cockpit-arrival", "stage", "lost");
  const auto waited = gaps(lost, times("cockpit-arrival", "stage", "navigate"));
  ASSERT_EQ(waited.size(), 3u) << read_file(log_file());
  for (std::size_t i = 0; i < waited.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(waited[i], least_pause(i));
    if (i > 0) {
      EXPECT_GT(waited[i], waited[i - 1]);
    }
  }
  ASSERT_EQ(shell_processes().size(), 1u) << "the shell did not outlive the kills";
}

}  // namespace
}  // namespace e2e
