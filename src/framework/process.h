#pragma once
// Child processes, always from an argument vector (never through a shell),
// with a hard time limit so a hung tool can't hold its caller.

#include "framework/result.h"
#include "framework/shares.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct ProcessOptions {
  std::chrono::milliseconds timeout{10'000};
  bool capture_stdout = false;
  // When set, standard output goes to this callback piece by piece as it
  // arrives (in place of ProcessResult::out); answering false ends the tool
  // at once, as a time-out would, but without `timed_out`.
  std::function<bool(std::string_view piece)> on_stdout;
  bool capture_stderr = false;
  std::optional<std::string> stdin_data;         // none: stdin is /dev/null
  size_t max_output = size_t{64} * 1024 * 1024;  // bytes kept per stream
  // Further pipes the child reads: its descriptor number (3 and up) -> the
  // bytes written to it, then closed. Written while the outputs are read, so
  // large inputs and outputs cannot block each other.
  std::map<int, std::string> extra_inputs;
};

struct ProcessResult {
  int exit_code = -1;      // -1 when killed by a signal
  bool timed_out = false;  // killed at the time limit
  bool stopped = false;    // killed because the calling thread was asked to stop
  // The child closed an input before taking all of it (that is its answer,
  // not a failure of ours).
  bool input_refused = false;
  std::string out;
  std::string err;
  bool out_truncated = false;  // stdout held more than max_output bytes
  // Writing an input failed for another reason than the child closing it:
  // the system's text.
  std::string input_error;
};

// Writing to a pipe whose reader is gone must answer EPIPE, not end the
// process: main calls this first thing; run_process makes sure of it too.
void ignore_sigpipe();

// Marks every descriptor from 3 up to close on exec. Libraries open some
// without the flag (Asio's sockets among them); a process about to exec
// itself anew calls this so the new program starts with none of them.
void close_on_exec_from_3();

// At most this many children run at once, whichever pool or thread starts
// them (every curl run among them): each holds up to ten of our descriptors
// while it starts and four while it runs. A run waits for a free place
// within its own time limit, else fails with children_busy_text().
// Each page runs at most kPageChildrenAtOnce of them, and kOwnChildren are
// for the cockpit and the shell alone (framework/shares.h); a page past its
// share waits in its own line.
inline constexpr std::size_t kChildrenAtOnce = 32;
inline constexpr std::size_t kPageChildrenAtOnce = 8;
inline constexpr std::size_t kOwnChildren = 8;
std::string children_busy_text();  // "too many child processes at once (32 run already)"
const ShareBounds& child_place_bounds();
// How many children of the share `key` run now.
std::size_t children_running_of(const std::string& key);

// Runs argv[0] found on PATH. The child gets its standard streams and the
// extra inputs, no other descriptor of ours. An error means it could not be
// started: no free place in time, no descriptor for its pipes, no program.
// A stop request to the calling owned thread ends the child at once.
Result<ProcessResult> run_process(const std::vector<std::string>& argv,
                                  const ProcessOptions& opts = {});

}  // namespace fw
