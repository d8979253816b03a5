#pragma once
// The GTK thread, and the guard every GLib/WebKit thunk runs its body in.

#include <cstdio>
#include <exception>
#include <utility>

namespace fw::gtk {

// Records the calling thread as the one that runs GTK (gtk_init's thread).
void set_gtk_thread();
bool on_gtk_thread();

// Runs `body` so that no exception reaches the C caller; `where` names the
// thunk in the log line. Returns `fallback` when the body threw.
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

}  // namespace fw::gtk

// Window and Webview methods are GTK calls: debug builds check the thread.
#ifdef NDEBUG
#define ZAV_ASSERT_GTK_THREAD() ((void)0)
#else
#include <cassert>
#define ZAV_ASSERT_GTK_THREAD() assert(::fw::gtk::on_gtk_thread() && "GTK call off the main thread")
#endif
