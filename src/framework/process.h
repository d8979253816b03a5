#pragma once
// Child processes, always from an argument vector (never through a shell),
// with a hard time limit so a hung tool can't hold its caller.

#include "framework/result.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fw {

struct ProcessOptions {
  std::chrono::milliseconds timeout{10'000};
  bool capture_stdout = false;
  bool capture_stderr = false;
  std::optional<std::string> stdin_data;  // none: stdin is /dev/null
  size_t max_output = 64 * 1024 * 1024;   // bytes kept per stream
  // Further pipes the child reads: its descriptor number (3 and up) -> the
  // bytes written to it, then closed. Written while the outputs are read, so
  // large inputs and outputs cannot block each other.
  std::map<int, std::string> extra_inputs;
};

struct ProcessResult {
  int exit_code = -1;      // -1 when killed by a signal
  bool timed_out = false;  // killed at the time limit
  std::string out;
  std::string err;
  bool out_truncated = false;  // stdout held more than max_output bytes
  // Writing an input failed (the child closed it early): the system's text.
  std::string input_error;
};

// Runs argv[0] found on PATH. An error means it could not be started.
// SIGPIPE is ignored from the first call on, so a child that stops reading
// its input shows as input_error instead of ending this process.
Result<ProcessResult> run_process(const std::vector<std::string>& argv,
                                  const ProcessOptions& opts = {});

}  // namespace fw
