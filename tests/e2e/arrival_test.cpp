// The cockpit always arrives. The server answers the shell's probe and then
// drops the cockpit page's first requests (closes, resets, or holds them
// unanswered): the shell tries again until the page commits, and the event
// log tells each try. The cockpit's web processes are killed, as the system's
// memory killer does: the shell brings the cockpit back with no key press,
// and its page calls answer.
#include "shell_fixture.h"

#include <signal.h>

#include <sstream>

namespace e2e {
namespace {

std::vector<std::string> stages(const std::vector<fw::Json>& records) {
  std::vector<std::string> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(text(r, "stage"));
  return out;
}

// The shell's own web processes (WebKit starts them as its children).
std::vector<pid_t> web_processes(pid_t shell) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // comm is cut to 15 characters.
    if (read_file(entry.path() / "comm") != "WebKitWebProces\n") continue;
    // stat: pid (comm) state ppid ...
    std::istringstream stat(read_file(entry.path() / "stat"));
    std::string pid, comm, state;
    pid_t parent = 0;
    stat >> pid >> comm >> state >> parent;
    if (parent == shell) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

// The page's call of a real command answered, as its `n`-th load reports it.
bool dock_state_answered(const std::vector<fw::Json>& invokes, size_t n) {
  size_t seen = 0;
  for (const auto& r : invokes)
    if (text(r, "name") == "dock_state" && ++seen == n) return text(r, "outcome") == "resolved";
  return false;
}

// The network stack tries a request again by itself when a connection it
// had kept open is closed or reset, so one navigation may use up a few
// drops: enough are dropped that some navigation fails all the same.
struct Drop {
  const char* mode;
  int count;
  const char* stage;  // what the log calls each try that came to nothing
};

// GoogleTest finds a value's printer by this name.
// NOLINTNEXTLINE(readability-identifier-naming)
void PrintTo(const Drop& drop, std::ostream* out) { *out << drop.mode << ":" << drop.count; }

class CockpitDropE2ETest : public ShellTest, public ::testing::WithParamInterface<Drop> {};

TEST_P(CockpitDropE2ETest, TheCockpitLoadsAfterItsFirstRequestsAreDropped) {
  const Drop& drop = GetParam();
  server_.state().set_switch("cockpit_drop",
                             std::string(drop.mode) + ":" + std::to_string(drop.count));
  ASSERT_NE(launch(), nullptr);
  ASSERT_TRUE(wait_for([&] { return report("done").has_value(); }, kPageTimeout))
      << "the cockpit page never loaded";
  EXPECT_EQ(reports_of("cockpit-dropped").size(), static_cast<size_t>(drop.count));
  EXPECT_TRUE(dock_state_answered(reports_of("invoke"), 1)) << "the page's calls must answer";
  auto shell = report("shell");
  ASSERT_TRUE(shell);
  EXPECT_EQ(text(*shell, "href"), kCockpitUrl);

  // Each try that came to nothing, then the one that committed.
  std::vector<fw::Json> recs;
  ASSERT_TRUE(wait_for(
      [&] {
        recs = records("cockpit-arrival");
        return !recs.empty() && text(recs.back(), "stage") == "committed";
      },
      10s))
      << read_file(log_file());
  const auto got = stages(recs);
  ASSERT_GE(got.size(), 4u) << fw::Json(got).dump();
  for (size_t i = 0; i + 2 < got.size(); i += 2) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i], "navigate");
    EXPECT_EQ(got[i + 1], drop.stage) << recs[i + 1];
    EXPECT_EQ(text(recs[i + 1], "view"), "cockpit");
    EXPECT_EQ(text(recs[i + 1], "url"), text(recs[i], "url"));
    EXPECT_FALSE(text(recs[i + 1], "reason").empty()) << recs[i + 1];
  }
  EXPECT_EQ(got[got.size() - 2], "navigate");
  EXPECT_EQ(recs.back().value("attempt", 0), static_cast<int>(got.size() / 2));
}

INSTANTIATE_TEST_SUITE_P(Modes, CockpitDropE2ETest,
                         ::testing::Values(Drop{"close", 5, "failed"}, Drop{"reset", 5, "failed"},
                                           Drop{"hold", 1, "stalled"}),
                         [](const ::testing::TestParamInfo<Drop>& info) {
                           return std::string(info.param.mode);
                         });

TEST_F(ShellTest, ACockpitWhoseWebProcessesAreKilledComesBackWithNoKeyPress) {
  Child* shell = launch();
  ASSERT_NE(shell, nullptr);
  ASSERT_TRUE(wait_for([&] { return report("done").has_value(); }, kPageTimeout))
      << "the cockpit page never loaded";
  const auto victims = web_processes(shell->pid());
  ASSERT_FALSE(victims.empty()) << "no web process of the shell was found";
  for (pid_t pid : victims) ASSERT_EQ(::kill(pid, SIGKILL), 0) << pid;

  ASSERT_TRUE(wait_for([&] { return reports_of("done").size() >= 2; }, kPageTimeout))
      << "the cockpit never came back";
  ASSERT_TRUE(wait_for([&] { return dock_state_answered(reports_of("invoke"), 2); }, 10s))
      << "the page's calls must answer after the recovery";
  std::vector<fw::Json> recs;
  ASSERT_TRUE(wait_for(
      [&] {
        recs = records("cockpit-arrival");
        return stages(recs).size() >= 5 && text(recs.back(), "stage") == "committed";
      },
      10s))
      << read_file(log_file());
  EXPECT_EQ(stages(recs),
            (std::vector<std::string>{"navigate", "committed", "lost", "navigate", "committed"}));
  EXPECT_EQ(text(recs[2], "reason"), "crashed") << recs[2];
  EXPECT_EQ(recs.back().value("attempt", 0), 2);
  EXPECT_TRUE(shell->running()) << shell->describe();
}

}  // namespace
}  // namespace e2e
