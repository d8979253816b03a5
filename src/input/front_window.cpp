/*
 * Polls a pair of callbacks until the window has the keyboard and reports the outcome as JSON; the
 * loop touches only the probe and the clock, and main_window_probe ties the callbacks to the main
 * thread.
 */
#include "input/front_window.h"

#include "framework/native_input.h"

#include <chrono>
#include <cstdint>

namespace input {

fw::Json wait_front(const FrontProbe& probe, const fw::Clock& clock) {
  const std::int64_t start = clock.steady_ms();
  bool refocused = false;
  for (bool first = true;; first = false) {
    if (!first) clock.sleep_for(std::chrono::milliseconds(40));
    // Taken before the poll, so a slow poll counts only in the next round: one begun at 890 ms
    // that fails after 400 ms is followed by another near 1330 ms, and if that fails too the wait
    // ends.
    const std::int64_t t = clock.steady_ms() - start;
    if (probe.in_front && probe.in_front()) {
      if (first) return {{"front_after_ms", t}, {"front_at_start", true}, {"refocused", false}};
      clock.sleep_for(std::chrono::milliseconds(150));
      return {{"front_after_ms", t}, {"front_at_start", false}, {"refocused", refocused}};
    }
    if (t > 899)
      return {{"front_after_ms", nullptr}, {"front_at_start", false}, {"refocused", refocused}};
    if (t >= 450 && !refocused) {
      if (probe.refocus) probe.refocus();
      refocused = true;
    }
  }
}

FrontProbe main_window_probe(fw::App& app) {
  FrontProbe p;
  p.in_front = [&app] {
    auto got = app.run_on_main<bool>(
        [&app] {
          auto w = app.window("main");
          return w && !w->closed() && app.native_input().window_active(*w);
        },
        std::chrono::milliseconds(400));
    return got && *got;
  };
  // The posted task may run after the application is gone, so it holds a weak reference and locks
  // it again.
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  p.refocus = [weak] {
    auto a = weak.lock();
    if (!a) return;
    (void)a->post_to_main([weak] {
      if (auto a = weak.lock())
        if (auto w = a->window("main")) (void)w->set_focus();
    });
  };
  return p;
}

fw::Json mac_wait_front(fw::App& app) {
  return wait_front(main_window_probe(app), fw::real_clock());
}

}  // namespace input
