// The end of the shell by a signal while its children run: SIGTERM and
// SIGINT close the window as the agent would (the orderly end, exit 0), and
// no child outlives the shell, not even one whose shell was killed outright.
//
// The children are server reads whose curl never ends: a stand-in for curl
// first on PATH notes its pid and sleeps for the reads of /api/slow, and
// hands every other request to the real curl.
#include "dock_e2e.h"
#include "support/eventually.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>

namespace e2e {
namespace {

struct EndCase {
  const char* name;
  int signal;
  bool orderly;  // the shell ends itself, exit 0
  // GoogleTest finds a case's printer by this name.
  // NOLINTNEXTLINE(readability-identifier-naming)
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class ShellEndTest : public DockE2ETest, public ::testing::WithParamInterface<EndCase> {
 protected:
  fs::path slow_pids() const { return dir() / "slow-curls"; }

  // The stand-in curl, first on the shell's PATH.
  std::map<std::string, std::string> with_stand_in_curl() {
    const fs::path bin = dir() / "bin";
    fs::create_directories(bin);
    auto real = run_tool({"sh", "-c", "command -v curl"});
    EXPECT_TRUE(real && real->exit_code == 0);
    std::string curl = real ? real->out : "";
    while (!curl.empty() && curl.back() == '\n') curl.pop_back();
    {
      std::ofstream script(bin / "curl");
      script << "#!/bin/sh\n"
                "config=$(cat)\n"
                "case \"$config\" in *\"/api/slow\"*)\n"
                "  echo $$ >> '"
             << slow_pids().string()
             << "'\n"
                "  exec sleep 600 ;;\n"
                "esac\n"
                "printf '%s\\n' \"$config\" | exec '"
             << curl << "' \"$@\"\n";
    }
    fs::permissions(bin / "curl", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    return {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}};
  }

  std::vector<pid_t> children() const {
    std::vector<pid_t> out;
    std::istringstream in(read_file(slow_pids()));
    for (pid_t pid; in >> pid;) out.push_back(pid);
    return out;
  }

  // Gone, or only a zombie waiting for its reaper (this test adopts orphans).
  static bool gone(pid_t pid) {
    (void)::waitpid(pid, nullptr, WNOHANG);
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
  }
};

TEST_P(ShellEndTest, TheShellEndsAndNoChildOutlivesIt) {
  const EndCase c = GetParam();
  constexpr std::size_t kReads = 16;
  ASSERT_NO_FATAL_FAILURE(start(with_stand_in_curl()));
  // Whatever the test's end, no stand-in is left sleeping.
  std::shared_ptr<void> reap(nullptr, [this](void*) {
    for (pid_t pid : children()) ::kill(pid, SIGKILL);
  });

  ASSERT_TRUE(
      drop("zav-cockpit-eval",
           "for(var i=0;i<" + std::to_string(kReads) +
               ";i++)window.__SHELL__.core.invoke('server_get',{path:'/api/slow?ms=600000'})"
               ".catch(function(){});"));
  ASSERT_TRUE(wait_for([&] { return children().size() == kReads; }, 30s))
      << "server reads under way: " << children().size();

  ASSERT_EQ(::kill(shell()->pid(), c.signal), 0);
  ASSERT_TRUE(shell()->wait_exit(60s)) << "the shell did not end after " << c.name;
  if (c.orderly) {
    EXPECT_EQ(shell()->exit_code(), std::optional<int>(0)) << shell()->describe();
    const std::string said = read_file(dir() / "shell.stderr");
    EXPECT_EQ(said.find("did not end in time"), std::string::npos) << said;
  }
  // A child killed with its shell is gone a moment later; a child left
  // running would sleep for ten minutes.
  std::vector<pid_t> alive = children();
  test_support::eventually(
      [&] {
        std::erase_if(alive, gone);
        return alive.empty();
      },
      20s, 100ms);
  EXPECT_TRUE(alive.empty()) << alive.size() << " of " << kReads << " children outlived the shell";
}

INSTANTIATE_TEST_SUITE_P(Signals, ShellEndTest,
                         ::testing::Values(EndCase{"SIGTERM", SIGTERM, true},
                                           EndCase{"SIGINT", SIGINT, true},
                                           EndCase{"SIGKILL", SIGKILL, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
