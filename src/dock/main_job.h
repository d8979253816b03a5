#pragma once
// Webview and window work from any thread: on the main thread it runs at
// once; from elsewhere it is handed to the main loop and waited for, with a
// time limit, so a stuck loop never hangs a dock thread.

#include "framework/platform.h"

#include <chrono>
#include <functional>

namespace dock {

inline constexpr std::chrono::milliseconds kMainJob{5000};

// False when the job did not run (loop ended, or no answer in time).
inline bool on_main(fw::App& app, std::function<void()> job) {
  return static_cast<bool>(app.run_on_main(std::move(job), kMainJob));
}

template <typename T>
fw::Result<T> on_main_value(fw::App& app, std::function<T()> job) {
  return app.run_on_main<T>(std::move(job), kMainJob);
}

// A job whose effect the caller builds on (a close the registry then
// forgets): an error only when it certainly did not run. One that started
// counts as done, as its effect is under way on the main thread.
inline fw::Status close_on_main(fw::App& app, std::function<void()> job) {
  auto ran = app.run_on_main(std::move(job), kMainJob);
  if (ran || ran.error_kind() == fw::ErrorKind::JobStarted) return {};
  return ran;
}

}  // namespace dock
