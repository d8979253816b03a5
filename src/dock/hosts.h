#pragma once
// The carrier and vendor hosts the dock's address rules read: the one host
// table of the build (capabilities/hosts.json, shared with the grants), or,
// for tests, the values of a JSON file named by ZAV_DOCK_HOSTS_FILE. The file
// is read only while the variable is set; it holds an object of kind to
// value ({"fg_domain": "localhost"}) or the table's own shape
// ({"hosts": [{"kind": ..., "value": ...}]}). Kinds it does not name keep the
// table's value; a missing or malformed file leaves the whole table as built.
// The grants never see the file: it changes what the dock routes, not who may
// call the shell.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace dock {

inline constexpr const char* kHostsFileVar = "ZAV_DOCK_HOSTS_FILE";

// Lower-case host names and domains, by their kind in the host table.
struct HostSettings {
  std::string identity_provider_domain;
  std::string eapp_vendor_domain;
  std::string nationallife_portal_domain;
  std::string nationallife_group_domain;
  std::string moo_signin_host;
  std::string moo_domain;
  std::string fg_signin_host;
  std::string fg_sales_portal_host;
  std::string fg_domain;
  std::string amer_signin_host;
  std::string amer_agent_domain;
  std::string ib_domain;
  std::string firelight_domain;
  std::string winflex_domain;
  std::string eapp_forms_host;
};

// The settings in force now. Cheap: the file is read again only when the
// variable or the file changes.
std::shared_ptr<const HostSettings> host_settings();
// One value by its kind in the host table, the file's when it names the
// kind; none for a kind the table does not hold.
std::optional<std::string> host_table_value(std::string_view kind);

// The F&G sign-in address: https, the F&G sales-portal host, path "/".
std::string fg_signin_url();

}  // namespace dock
