#include "base/threads.h"

#include <unistd.h>

#include <cstdio>

namespace base {

void spawn_or_die(fw::App& app, std::string name, std::function<void()> body) {
  auto started = app.start_thread(std::move(name), std::move(body));
  if (started) return;
  // A thread refused because the loop has already ended is no failure of
  // the system: the work is simply not wanted any more.
  if (app.loop_ended()) return;
  std::fprintf(stderr, "%s\n", started.error().c_str());
  std::fflush(stderr);
  // No unwinding and no exit handlers: other threads may be mid-way.
  ::_exit(101);
}

}  // namespace base
