#pragma once
// Runs a callback so that no exception leaves it: for the C callers of the
// GTK backend and the callbacks the framework answers in place.

#include <cstdio>
#include <exception>
#include <utility>

namespace fw {

// Runs `body`; `where` names it in the log line when it throws. Returns
// `fallback` when the body threw.
template <typename R, typename F>
R guarded(const char* where, R fallback, F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zav-desktop: %s failed: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "zav-desktop: %s failed\n", where);
  }
  return fallback;
}

template <typename F>
void guarded(const char* where, F&& body) noexcept {
  guarded<int>(where, 0, [&] {
    std::forward<F>(body)();
    return 0;
  });
}

}  // namespace fw
