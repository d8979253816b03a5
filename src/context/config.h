#pragma once
// The application's configuration: constants compiled into the executable.
// Building it reads no file, no environment variable and no folder.

#include <optional>
#include <string>
#include <vector>

#include "base/identity.h"
#include "context/semver.h"
#include "framework/result.h"

namespace context {

// How the configuration lists a capability. Here every capability is a file
// under capabilities/, compiled at build time; the distinction records which
// ones the configuration would carry inline and which it names by identifier.
enum class CapabilityListing { Inline, ByIdentifier };

struct CapabilityRef {
  std::string identifier;
  CapabilityListing listing;
};

struct PageSecurity {
  bool page_api = true;            // every page gets the page API object
  std::optional<std::string> csp;  // none, for packaged and development builds alike
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool isolation = false;       // pages talk to the bridge directly
  bool extra_headers = false;   // the local pages are served as they are
  bool asset_protocol = false;  // no file-reading protocol, empty scope
  bool macos_private_api = false;
  bool linux_app_id = false;
};

struct BuildSettings {
  std::string frontend_dist;           // relative to the configuration's folder
  std::optional<std::string> dev_url;  // none: always the embedded pages
};

struct BundleSettings {
  bool active = true;
  std::vector<std::string> icons;  // in order; the first PNG is the window icon
  std::string macos_minimum;
  std::string architecture;
};

// The update client's settings, read when that subsystem makes a client.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // one HTTPS address
  std::string pubkey;                  // Base64 of the two-line public-key file
};

struct Config {
  std::string product_name;
  std::string version;     // the configured version text
  std::string identifier;  // bundle identifier
  // No window and no tray icon are declared; the setup step makes `main`.
  PageSecurity security;
  std::vector<CapabilityRef> capabilities;  // in order
  BuildSettings build;
  BundleSettings bundle;
  UpdaterSettings updater;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The product name, the bundle identifier and the version as the folder code
// and the framework see them.
inline constexpr const char* kProductName = base::kProductName;
inline constexpr const char* kIdentifier = base::kBundleId;
inline constexpr const char* kVersion = base::kVersion;

Config make_config();
// Parses the configured version; the error stops the context build.
fw::Result<PackageInfo> make_package_info(const Config& config);

}  // namespace context
