#pragma once
// The shell's worker threads: unnamed, never joined, each holding what it
// needs. A thread that cannot be started stops the process.

#include <functional>

namespace base {

// Starts a detached thread, or ends the process with "failed to spawn
// thread" and the system's reason (status 101).
void spawn_or_die(std::function<void()> body);

}  // namespace base
