#include "base/threads.h"

#include "framework/runtime.h"

#include <unistd.h>

#include <cstdio>

namespace base {

void spawn_or_die(std::function<void()> body) {
  auto started = fw::spawn_thread(std::move(body));
  if (started) return;
  std::fprintf(stderr, "%s\n", started.error().c_str());
  std::fflush(stderr);
  // No unwinding and no exit handlers: other threads may be mid-way.
  ::_exit(101);
}

}  // namespace base
