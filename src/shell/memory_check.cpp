/*
 * Asks the framework which memory limits fall short and, when there are any, reports them both as
 * text on standard error and as a structured list in the event log before refusing.
 */
#include "shell/memory_check.h"

#include "base/evlog.h"

#include <cstdio>

namespace shell {

bool memory_allows_start(const fw::LimitReader& read) {
  const auto shortfalls = fw::memory_shortfalls(read);
  if (shortfalls.empty()) return true;
  std::fprintf(stderr, "zav-desktop: %s\n", fw::shortfall_text(shortfalls).c_str());
  std::fflush(stderr);
  fw::Json limits = fw::Json::array();
  for (const auto& s : shortfalls)
    limits.push_back(
        {{"limit", s.limit}, {"have", s.have}, {"need", s.need}, {"raise", s.setting}});
  base::evlog("memory-too-low",
              {{"limits", std::move(limits)}, {"status", kTooLittleMemoryStatus}});
  return false;
}

}  // namespace shell
