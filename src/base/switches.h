#pragma once
// Every environment switch the shell reads, with what holds while it is
// unset and what it does: the one list the README's settings follow (a test
// holds them together, and holds every name the sources read to this list).
// The switches are read where they act, through fw::env; this table reads
// none of them.

#include <span>
#include <string_view>

namespace base {

struct Switch {
  // A name ending in "<ID>" is a family: the prefix and a carrier's id in capitals.
  std::string_view name;
  std::string_view unset;  // what holds while it is not set
  std::string_view meaning;
};

std::span<const Switch> switches();

}  // namespace base
