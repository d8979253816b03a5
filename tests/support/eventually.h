#pragma once
// The tests' one real-time poll, for what a test cannot wait on otherwise:
// another thread's progress, a child process, a file, a page. A driven
// clock needs none (advance it and wait for its sleepers).

#include <chrono>
#include <thread>

namespace test_support {

// Asks `pred` until it holds or `limit` has passed, pausing `every` between
// asks; answers the last ask. `pred` may take a step each time (pump a loop,
// advance a driven clock, act on a page).
template <typename Pred>
bool eventually(Pred&& pred, std::chrono::milliseconds limit = std::chrono::seconds(3),
                std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

}  // namespace test_support
