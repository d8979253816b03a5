#pragma once
// Which carrier portal an address belongs to and whether it is a signed-out
// page (the key by which the dock compares pages, url_key, is on the face).
// Pure, any thread.

#include <optional>
#include <string>
#include <string_view>

namespace dock {

struct Classification {
  std::string carrier;  // an id of CARRIERS
  std::string status;   // "in" or "out"
  bool operator==(const Classification&) const = default;
};

// The carrier portal an address belongs to, with "out" for its sign-in,
// sign-out and timed-out pages and "in" for the rest; none for an address of
// no carrier. The host is the host of the parsed address, and a domain
// matches only itself and the hosts under it: a look-alike host that merely
// ends in the same letters is no carrier's.
std::optional<Classification> classify(std::string_view address);

}  // namespace dock
