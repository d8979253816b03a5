#pragma once
// Child processes for end-to-end tests: the shell under test in a process
// group of its own (so everything it starts can be ended with it), and the
// short X and ImageMagick tools the tests read the screen with.

#include "framework/result.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

struct SpawnSpec {
  std::vector<std::string> argv;  // argv[0] is the executable's path
  std::vector<std::string> env;   // "NAME=value": the child's whole environment
  std::filesystem::path stdout_path;
  std::filesystem::path stderr_path;
};

class Child {
 public:
  // Starts the program in a new process group, standard input from
  // /dev/null, no descriptor of ours inherited.
  static fw::Result<Child> spawn(const SpawnSpec& spec);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();  // ends the group if still running

  pid_t pid() const { return pid_; }
  // Reaps the child if it has exited; true while it runs.
  bool running();
  // True when it exited within `timeout`.
  bool wait_exit(std::chrono::milliseconds timeout);
  // The exit code, when it exited normally.
  std::optional<int> exit_code() const;
  // "running", "exited with code N" or "killed by signal N (name)".
  std::string describe() const;

  // SIGTERM to the whole group, SIGKILL after `grace`, then waits until
  // nothing of the group is left. False if something outlived SIGKILL.
  bool end_group(std::chrono::milliseconds grace = 3s);

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  // Reaps what of the group has exited (keeping the leader's status); true
  // when nothing of the group is left.
  bool reap_group();
  pid_t pid_ = -1;
  std::optional<int> wait_status_;
};

struct ToolOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a tool found on PATH with this process's environment and answers its
// output; killed and reported as an error after `timeout`.
fw::Result<ToolOutput> run_tool(const std::vector<std::string>& argv,
                                std::chrono::milliseconds timeout = 20s);

// Makes this process adopt the orphans of its children, so that whatever the
// shell leaves behind can be reaped and counted. Call once.
void become_subreaper();

// The web processes WebKit started as children of the process `shell`,
// oldest (lowest pid) first.
std::vector<pid_t> web_processes(pid_t shell);

}  // namespace e2e
