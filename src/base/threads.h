#pragma once
// Starting a thread (read this before adding one):
//
//   base::spawn_or_die(app, "name", [weak = app.weak_from_this()] {
//     for (;;) {
//       if (!clock.sleep_for(d)) return;      // false: the App asked it to stop
//       auto a = weak.lock();
//       if (!a || a->loop_ended()) return;
//       ...                                   // webviews only through run_on_main
//     }
//   });
//
// The App owns the thread: when its loop ends it asks the thread to stop
// (every Clock sleep and main-thread wait wakes at once) and joins it before
// anything static goes. Hold the App weakly in the body. Where a failed
// start is an answer rather than the end, call app.start_thread(name, body)
// and handle its Status. A component with threads of its own holds a
// fw::ThreadGroup (framework/threads.h). Never detach a thread.

#include "framework/platform.h"

#include <functional>
#include <string>

namespace base {

// Starts an owned thread of `app`, or ends the process with "failed to
// spawn thread" and the system's reason (status 101).
void spawn_or_die(fw::App& app, std::string name, std::function<void()> body);

}  // namespace base
