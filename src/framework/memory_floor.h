#pragma once
// The memory limits WebKit needs. Its JavaScript engine reserves a large
// stretch of address space when the first web context is made, in this
// process and in each web process; below a limit that leaves no room for
// it, it aborts without a word. So the shell compares the soft limits
// with what it needs before it builds anything that starts the engine.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fw {

// The smallest limits under which the shell was seen to start and load its
// cockpit page (prlimit --as / --data on the real binary, WebKitGTK 2.50.6,
// x86-64): 5.75 GiB of address space (5.5 GiB aborts), 5.5 GiB of data
// (5 GiB aborts); both are mostly the engine's reservation, mapped before
// any page runs. 8 GiB leaves room for the pages' own heaps and the portals.
inline constexpr std::uint64_t kWebKitAddressSpace = std::uint64_t{8} << 30;
inline constexpr std::uint64_t kWebKitData = std::uint64_t{8} << 30;

// The soft limit of a resource (RLIMIT_AS, RLIMIT_DATA) in bytes; none when
// unlimited or unreadable.
using LimitReader = std::function<std::optional<std::uint64_t>(int resource)>;
std::optional<std::uint64_t> soft_limit(int resource);

// One limit below what WebKit needs.
struct MemoryShortfall {
  std::string limit;    // "RLIMIT_AS"
  std::string what;     // "address-space"
  std::string setting;  // the setting to raise: "ulimit -v"
  std::uint64_t have = 0;
  std::uint64_t need = 0;
};

// Every limit, of the address space and the data segment, that is below
// what WebKit needs; empty when the shell can start.
std::vector<MemoryShortfall> memory_shortfalls(const LimitReader& read = soft_limit);

// One sentence naming each limit, its value, what is needed and the setting
// to raise. Sizes in whole MiB or GiB, never with a locale's decimal mark.
std::string shortfall_text(const std::vector<MemoryShortfall>& shortfalls);

// A size as the sentence writes it: "4 GiB", "5632 MiB", "300 KiB".
std::string size_text(std::uint64_t bytes);

}  // namespace fw
