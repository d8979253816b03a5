#pragma once
// The data that the build compiles from capabilities/ and ui/ (written by the
// context generator into the build folder). Everything here is constant data
// in the executable; context code turns it into run-time objects.

#include <span>
#include <string_view>

namespace context::generated {

// One context of a capability: our embedded content, or one remote pattern
// (already normalised, not yet compiled).
struct GrantContext {
  bool local;
  std::string_view pattern;
};

// A capability, resolved: the commands it grants and where.
struct Capability {
  std::string_view identifier;
  std::span<const std::string_view> windows;   // ascending
  std::span<const std::string_view> webviews;  // ascending
  std::span<const GrantContext> contexts;      // local first, then the patterns in order
  std::span<const std::string_view> commands;  // ascending
};

struct Host {
  std::string_view kind;
  std::string_view shape;  // "domain", "host" or "origin"
  std::string_view value;
  std::string_view within;  // for a host: the kind of its domain, or empty
};

struct ScriptHash {
  std::string_view path;
  std::string_view source;
};

// Ascending by identifier.
std::span<const Capability> capabilities();
// In the host table's order.
std::span<const Host> hosts();
std::span<const ScriptHash> script_hashes();

}  // namespace context::generated
