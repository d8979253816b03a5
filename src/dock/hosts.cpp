/*
 * Supplies the host names that the dock's address rules read, from the built-in table with an
 * optional JSON file laid over it. Both sources go through put, which cleans each value and stores
 * it by kind. host_settings caches the results and hands out shared read-only snapshots, so a
 * caller's copy stays valid after a reload.
 */
#include "dock/hosts.h"

#include "base/text.h"
#include "context/hosts.h"
#include "framework/env.h"
#include "framework/json.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace dock {

namespace {

namespace fs = std::filesystem;
namespace hk = context::host_kind;

using Field = std::string HostSettings::*;

// A kind needs a row here to reach a HostSettings field; put ignores kinds without one.
const std::map<std::string_view, Field>& fields() {
  static const std::map<std::string_view, Field> table{
      {hk::kIdentityProviderDomain, &HostSettings::identity_provider_domain},
      {hk::kEappVendorDomain, &HostSettings::eapp_vendor_domain},
      {hk::kNationalLifePortalDomain, &HostSettings::nationallife_portal_domain},
      {hk::kNationalLifeGroupDomain, &HostSettings::nationallife_group_domain},
      {hk::kMooSigninHost, &HostSettings::moo_signin_host},
      {hk::kMooDomain, &HostSettings::moo_domain},
      {hk::kFgSigninHost, &HostSettings::fg_signin_host},
      {hk::kFgSalesPortalHost, &HostSettings::fg_sales_portal_host},
      {hk::kFgDomain, &HostSettings::fg_domain},
      {hk::kAmerSigninHost, &HostSettings::amer_signin_host},
      {hk::kAmerAgentDomain, &HostSettings::amer_agent_domain},
      {hk::kIbDomain, &HostSettings::ib_domain},
      {hk::kFirelightDomain, &HostSettings::firelight_domain},
      {hk::kWinflexDomain, &HostSettings::winflex_domain},
      {hk::kEappFormsHost, &HostSettings::eapp_forms_host},
  };
  return table;
}

void put(HostSettings& s, std::string_view kind, const fw::Json& value) {
  auto it = fields().find(kind);
  // An unknown kind, a non-string or a blank value leaves the field as it was, which is how the
  // built-in value survives under a partial file.
  if (it == fields().end() || !value.is_string()) return;
  std::string v = base::ascii_lower(fw::trim_ws(value.get<std::string>()));
  if (!v.empty()) s.*(it->second) = std::move(v);
}

HostSettings built_in() {
  HostSettings s;
  for (const auto& entry : context::host_table())
    put(s, entry.kind, fw::Json(std::string(entry.value)));
  return s;
}

// The built-in settings with the file's values laid over them; the built-in
// ones alone when the file cannot be read or is not one of the two shapes.
HostSettings with_file(const fs::path& path) {
  HostSettings s = built_in();
  std::ifstream in(path, std::ios::binary);
  if (!in) return s;
  std::ostringstream text;
  text << in.rdbuf();
  auto parsed = fw::parse_json(text.str());
  if (!parsed || !parsed->is_object()) return s;
  // A "hosts" array selects the table shape and ends the reading there; otherwise each member of
  // the object is taken as a kind with its value.
  if (auto hosts = parsed->find("hosts"); hosts != parsed->end() && hosts->is_array()) {
    for (const auto& row : *hosts)
      if (row.is_object() && row.contains("kind") && row["kind"].is_string() &&
          row.contains("value"))
        put(s, row["kind"].get<std::string>(), row["value"]);
    return s;
  }
  for (const auto& [kind, value] : parsed->items()) put(s, kind, value);
  return s;
}

// mu guards all other members. path, stamp and size describe the file state from which from_file
// was made.
struct Cache {
  std::mutex mu;
  std::shared_ptr<const HostSettings> table;
  std::string path;
  fs::file_time_type stamp{};
  std::uintmax_t size = 0;
  std::shared_ptr<const HostSettings> from_file;
};

Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

std::shared_ptr<const HostSettings> host_settings() {
  Cache& c = cache();
  const auto file = fw::env_get(kHostsFileVar);
  std::lock_guard lk(c.mu);
  if (!c.table) c.table = std::make_shared<const HostSettings>(built_in());
  if (!file || file->empty()) return c.table;
  std::error_code ec;
  const fs::path path(*file);
  const auto stamp = fs::last_write_time(path, ec);
  // A missing file gives a fixed stamp and size 0, so the built-in values cached for it are reused
  // until the file appears.
  const auto size = ec ? 0 : fs::file_size(path, ec);
  if (!c.from_file || c.path != *file || c.stamp != stamp || c.size != size) {
    c.from_file = std::make_shared<const HostSettings>(with_file(path));
    c.path = *file;
    c.stamp = stamp;
    c.size = size;
  }
  return c.from_file;
}

std::optional<std::string> host_table_value(std::string_view kind) {
  auto it = fields().find(kind);
  if (it != fields().end()) {
    // The value is copied out because the snapshot is released at the end of this statement.
    std::string v = (*host_settings()).*(it->second);
    if (!v.empty()) return v;
  }
  // Reached for kinds without a field and for fields left empty.
  auto raw = context::host_value(kind);
  if (!raw) return std::nullopt;
  return base::ascii_lower(*raw);
}

// Changing fg_signin_host has no effect here, since that is a separate field.
std::string fg_signin_url() { return "https://" + host_settings()->fg_sales_portal_host + "/"; }

}  // namespace dock
