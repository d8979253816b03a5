#include "framework/memory_floor.h"

#include <sys/resource.h>

namespace fw {

std::optional<std::uint64_t> soft_limit(int resource) {
  rlimit lim{};
  if (::getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<std::uint64_t>(lim.rlim_cur);
}

std::vector<MemoryShortfall> memory_shortfalls(const LimitReader& read) {
  struct Rule {
    int resource;
    const char* limit;
    const char* what;
    const char* setting;
    std::uint64_t need;
  };
  const Rule rules[] = {
      {RLIMIT_AS, "RLIMIT_AS", "address-space", "ulimit -v", kWebKitAddressSpace},
      {RLIMIT_DATA, "RLIMIT_DATA", "data", "ulimit -d", kWebKitData},
  };
  std::vector<MemoryShortfall> out;
  for (const auto& r : rules) {
    const auto have = read(r.resource);
    if (have && *have < r.need) out.push_back({r.limit, r.what, r.setting, *have, r.need});
  }
  return out;
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024, kMiB = kKiB << 10, kGiB = kMiB << 10;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string shortfall_text(const std::vector<MemoryShortfall>& shortfalls) {
  std::string limits, settings;
  for (std::size_t i = 0; i < shortfalls.size(); ++i) {
    const auto& s = shortfalls[i];
    limits += (i == 0 ? "the " : "; the ") + s.what + " limit (" + s.limit + ") is " +
              size_text(s.have) + " where WebKit needs " + size_text(s.need);
    settings += (i == 0 ? "`" : " and `") + s.setting + "`";
  }
  return "too little memory to start: " + limits +
         ". WebKit's JavaScript engine cannot start below that: raise " + settings +
         " (or the limit the session or service sets) and start again";
}

}  // namespace fw
