/*
 * Turns the generated host rows into one typed table and answers lookups by kind from it. The two
 * default addresses are such lookups, and cockpit_url() puts the environment's value ahead of its
 * default. A kind without a row gives an empty string from the default functions, not an error.
 */
#include "context/hosts.h"

#include <vector>

#include "context/generated.h"
#include "framework/env.h"

namespace context {
namespace {

HostShape shape_of(std::string_view s) {
  // Domain is the fallback: every text other than "host" and "origin" lands there.
  if (s == "host") return HostShape::Host;
  if (s == "origin") return HostShape::Origin;
  return HostShape::Domain;
}

}  // namespace

std::span<const HostEntry> host_table() {
  // Built once from constant data; the views point into the executable.
  static const std::vector<HostEntry> table = [] {
    std::vector<HostEntry> t;
    for (const auto& h : generated::hosts())
      t.push_back({h.kind, shape_of(h.shape), h.value, h.within});
    return t;
  }();
  return table;
}

std::optional<std::string_view> host_value(std::string_view kind) {
  for (const auto& h : host_table())
    if (h.kind == kind) return h.value;
  return std::nullopt;
}

std::string default_cockpit_url() {
  return std::string(host_value(host_kind::kCockpitOrigin).value_or(""));
}

std::string cockpit_url() {
  if (auto v = fw::env_get("ZAV_COCKPIT_URL")) return *v;
  return default_cockpit_url();
}

std::string default_onboarding_url() {
  return std::string(host_value(host_kind::kOnboardingOrigin).value_or(""));
}

}  // namespace context
