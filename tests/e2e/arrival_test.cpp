// The cockpit always arrives. The server answers the shell's probe and then
// drops the cockpit page's first requests (closes, resets, or holds them
// unanswered): the shell tries again until the page commits, and the event
// log tells each try. The cockpit's web processes are killed, as the system's
// memory killer does: the shell brings the cockpit back with no key press,
// and its page calls answer. The server answers the cockpit page with an
// error page for its first tries (a deploy): each is a failed try, behind the
// splash, until the page answers well and arrives.
#include "shell_fixture.h"

#include <signal.h>

#include <algorithm>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

std::vector<std::string> stages(const std::vector<fw::Json>& records) {
  std::vector<std::string> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(text(r, "stage"));
  return out;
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

// The splash reports where the cockpit is and whether its long-wait hint
// shows; on any other page it reports that page.
const char* kWhereProbe = R"JS(
var hint = document.getElementById('hint');
fetch('http://127.0.0.1:3000/__test/report', {method: 'POST', mode: 'no-cors',
  body: JSON.stringify({kind: 'where', href: location.href,
                        hint: !!hint && hint.classList.contains('show')})});
)JS";

struct ErrorAnswer {
  int status;
  int count;  // the view's first requests that get it
};

// NOLINTNEXTLINE(readability-identifier-naming)
void PrintTo(const ErrorAnswer& e, std::ostream* out) { *out << e.status << ":" << e.count; }

class CockpitErrorAnswerE2ETest : public ShellTest,
                                  public ::testing::WithParamInterface<ErrorAnswer> {};

TEST_P(CockpitErrorAnswerE2ETest, AnErrorPageIsTriedAgainBehindTheSplashUntilThePageAnswersWell) {
  const ErrorAnswer& e = GetParam();
  server_.state().set_switch("cockpit_status",
                             std::to_string(e.status) + ":" + std::to_string(e.count));
  ASSERT_NE(launch("shell", {{"ZAV_T8_DRIVE", "1"}}), nullptr);
  const auto count = [](const std::vector<fw::Json>& recs, const std::string& stage) {
    return static_cast<int>(std::count_if(
        recs.begin(), recs.end(), [&](const fw::Json& r) { return text(r, "stage") == stage; }));
  };
  std::vector<fw::Json> recs;
  ASSERT_TRUE(wait_for(
      [&] {
        recs = records("cockpit-arrival");
        return count(recs, "failed") >= e.count || count(recs, "committed") > 0;
      },
      kPageTimeout))
      << read_file(log_file());
  ASSERT_EQ(count(recs, "committed"), 0) << "an error page taken as arrival: " << fw::Json(recs);

  // In the pause after the last error (4 s), the agent sees the splash in
  // its waiting state, not the error page.
  std::optional<fw::Json> where;
  ASSERT_TRUE(wait_for(
      [&] {
        if ((where = report("where"))) return true;
        drop("zav-cockpit-eval", kWhereProbe);
        std::this_thread::sleep_for(200ms);
        return false;
      },
      10s));
  ASSERT_EQ(count(records("cockpit-arrival"), "navigate"), e.count)
      << "the sample came after the next try";
  EXPECT_TRUE(text(*where, "href").starts_with("zav://")) << *where;
  EXPECT_TRUE(where->value("hint", false)) << *where;

  // Then the page answers well and arrives, with the page API.
  ASSERT_TRUE(wait_for([&] { return report("done").has_value(); }, kPageTimeout))
      << "the cockpit page never loaded";
  auto shell = report("shell");
  ASSERT_TRUE(shell);
  EXPECT_EQ(text(*shell, "href"), kCockpitUrl);
  EXPECT_TRUE(shell->value("invoke", false)) << *shell;
  EXPECT_TRUE(dock_state_answered(reports_of("invoke"), 1)) << "the page's calls must answer";
  EXPECT_EQ(reports_of("cockpit-status").size(), static_cast<size_t>(e.count));

  ASSERT_TRUE(wait_for(
      [&] {
        recs = records("cockpit-arrival");
        return !recs.empty() && text(recs.back(), "stage") == "committed";
      },
      10s))
      << read_file(log_file());
  ASSERT_EQ(recs.size(), static_cast<size_t>(2 * e.count + 2)) << fw::Json(recs);
  for (size_t i = 0; i < static_cast<size_t>(e.count); ++i) {
    SCOPED_TRACE(i);
    const auto& failed = recs[2 * i + 1];
    EXPECT_EQ(text(recs[2 * i], "stage"), "navigate");
    EXPECT_EQ(text(failed, "stage"), "failed");
    EXPECT_EQ(failed.value("status", 0), e.status) << failed;
    EXPECT_EQ(text(failed, "reason"), "the server answered " + std::to_string(e.status));
    EXPECT_EQ(failed.value("attempt", 0), static_cast<int>(i + 1));
  }
  EXPECT_FALSE(recs.back().contains("status")) << recs.back();
  EXPECT_EQ(recs.back().value("attempt", 0), e.count + 1);

  // Each try waited at least the pause after a failed load, which grows:
  // 0.5, 1, 2, then 4 s between the web view's asks for the page.
  std::vector<long> asked;
  for (const auto& line : heard())
    if (line.ends_with(" ms GET /")) asked.push_back(std::stol(line));
  ASSERT_EQ(asked.size(), static_cast<size_t>(e.count + 1)) << fw::Json(heard()).dump();
  long pause = 500;
  for (size_t i = 1; i < asked.size(); ++i, pause *= 2) {
    SCOPED_TRACE(i);
    EXPECT_GE(asked[i] - asked[i - 1], pause);
  }
}

INSTANTIATE_TEST_SUITE_P(Statuses, CockpitErrorAnswerE2ETest,
                         ::testing::Values(ErrorAnswer{500, 4}, ErrorAnswer{404, 4}),
                         [](const ::testing::TestParamInfo<ErrorAnswer>& info) {
                           return "Status" + std::to_string(info.param.status);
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
