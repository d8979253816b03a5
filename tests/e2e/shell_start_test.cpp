// The shell starts, shows its window, loads the cockpit from the devserver
// and answers the page API there, only in the top frame.
#include "shell_fixture.h"
#include "x11.h"

#include <fstream>

namespace e2e {
namespace {

TEST_F(ShellTest, ShowsTheStagingWindowAndDrawsTheCockpit) {
  ASSERT_NE(launch(), nullptr);
  ASSERT_TRUE(wait_for([&] { return has_window(kWindowTitle); }, kStartTimeout))
      << "no window titled \"" << kWindowTitle << "\"";
  // A window the agent cannot read looks the same to xwininfo: look at it
  // once the cockpit has drawn its page. The window alone, so that an empty
  // window on the black screen does not pass for content.
  ASSERT_TRUE(wait_for([&] { return report("done").has_value(); }, kPageTimeout))
      << "the cockpit page never finished";
  fw::Result<double> shot = fw::err("not taken");
  bool drawn = wait_for(
      [&] {
        shot = screenshot(dir() / "window.png", window_id(kWindowTitle));
        return shot && *shot > kBlankBelow;
      },
      10s);
  EXPECT_TRUE(drawn) << (shot ? "the window is blank, standard deviation " + std::to_string(*shot)
                              : shot.error());
  // The whole screen too: it is what a person looking at a failure opens.
  auto screen = screenshot(dir() / "screen.png");
  EXPECT_TRUE(screen && *screen > kBlankBelow)
      << (screen ? std::to_string(*screen) : screen.error());
}

TEST_F(ShellTest, CockpitPageReachesTheDispatcherFromItsTopFrame) {
  ASSERT_NE(launch(), nullptr);
  ASSERT_TRUE(wait_for([&] { return report("done").has_value(); }, kPageTimeout))
      << "the cockpit page never finished";

  auto shell = report("shell");
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell->value("exists", false), true) << *shell;
  EXPECT_EQ(shell->value("invoke", false), true) << *shell;
  EXPECT_EQ(text(*shell, "href"), kCockpitUrl);
  EXPECT_EQ(text(*shell, "from"), kCockpitUrl);

  struct Want {
    const char* name;
    const char* error;  // the rejection text, or its start when `prefix`
    bool prefix;
  };
  const Want wants[] = {
      // A name the grants don't hold is refused before any command code runs.
      {"unknown", "command no_such_command not allowed by the grants", false},
      // Bad arguments are an answer too: any clear text, never a hang.
      {"malformed", "", true},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(w.name);
    auto r = report("invoke", w.name);
    ASSERT_TRUE(r);
    EXPECT_EQ(text(*r, "outcome"), "rejected") << *r;
    std::string error = text(*r, "error");
    EXPECT_FALSE(error.empty()) << *r;
    if (w.prefix)
      EXPECT_TRUE(error.starts_with(w.error)) << error;
    else
      EXPECT_EQ(error, w.error);
  }

  // A real command reaches the dispatcher and its body answers.
  auto dock = report("invoke", "dock_state");
  ASSERT_TRUE(dock);
  EXPECT_EQ(text(*dock, "outcome"), "resolved") << *dock;
  EXPECT_EQ((*dock)["value"].value("active", ""), "nationallife") << *dock;
}

TEST_F(ShellTest, CrossOriginFrameHasNoPageApiAndCannotBorrowItsParents) {
  ASSERT_NE(launch(), nullptr);
  ASSERT_TRUE(wait_for([&] { return report("frame-shell") && report("frame-parent-invoke"); },
                       kPageTimeout))
      << "the frame never reported";

  auto own = report("frame-shell");
  // The frame really is of the other origin, inside the cockpit.
  EXPECT_TRUE(text(*own, "from").starts_with("http://127.0.0.1:3000/frame")) << *own;
  EXPECT_EQ(own->value("framed", false), true) << *own;
  EXPECT_EQ(own->value("exists", true), false) << *own;

  auto borrowed = report("frame-parent-invoke");
  EXPECT_EQ(text(*borrowed, "outcome"), "threw") << *borrowed;
  EXPECT_EQ(text(*borrowed, "errorName"), "SecurityError") << *borrowed;
}

TEST_F(ShellTest, WritesTheLaunchRecordFirst) {
  ASSERT_NE(launch(), nullptr);
  const fs::path log = state_dir() / "fill-log.jsonl";
  std::optional<fw::Json> first;
  ASSERT_TRUE(wait_for(
      [&] {
        std::ifstream in(log);
        std::string line;
        if (!std::getline(in, line)) return false;
        first = fw::parse_json(line);
        return true;
      },
      kStartTimeout))
      << "no record in " << log;
  ASSERT_TRUE(first && first->is_object()) << "first line is not a JSON object";
  EXPECT_EQ(text(*first, "kind"), "launch") << *first;
  EXPECT_TRUE(first->contains("ts") && (*first)["ts"].is_number()) << *first;
  const fw::Json data = first->value("data", fw::Json::object());
  EXPECT_EQ(text(data, "version"), "0.1.89");
  EXPECT_EQ(text(data, "cockpit"), kCockpitUrl);
  EXPECT_TRUE(data.contains("fill_test_url") && data["fill_test_url"].is_null()) << data;
  EXPECT_EQ(data.value("drive", true), false) << data;
  EXPECT_EQ(fs::path(text(data, "evidence_dir")).lexically_normal(), state_dir().lexically_normal())
      << data;
}

TEST_F(ShellTest, SecondLaunchHandsOverAndExits) {
  Child* first = launch();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(wait_for([&] { return has_window(kWindowTitle); }, kStartTimeout))
      << "the first shell showed no window";

  Child* second = launch("second");
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->wait_exit(8s)) << "the second launch is still running";
  EXPECT_EQ(second->exit_code(), 0) << second->describe();
  EXPECT_TRUE(first->running()) << "the first shell " << first->describe();
  EXPECT_EQ(shell_processes().size(), 1u);
}

}  // namespace
}  // namespace e2e
