/*
 * Fills the configuration from compiled-in constants and derives the package information from it.
 * make_config cannot report a failure; the version text is first parsed in make_package_info, so a
 * malformed one surfaces there. Settings not assigned here, the page security among them, keep the
 * defaults of their structs.
 */
#include "context/config.h"

namespace context {
namespace {

constexpr const char* kDescription =
    "Zav Helmora desktop shell. Wraps the live-call cockpit and embeds carrier portals in native "
    "webviews.";

constexpr const char* kUpdateEndpoint = "https://downloads.helmora-staging.test/latest.json";

// Base64 of the minisign public-key file (comment line and key line). Only the
// public half is held here; the signing key never enters the repository.
constexpr const char* kUpdatePubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRDQ5MjMyMzU4QjY4MTNDNQpSV1RGRTJpTE5US1Mx"
    "UFphNGRPb1dXOWhNN09uZ09OeW1qRk1WMzFmSGZmS0dOUVJmc2JvVmx5eAo=";

}  // namespace

Config make_config() {
  Config c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.capabilities = {
      {"carrier-remote", CapabilityListing::Inline},
      {"cockpit-remote", CapabilityListing::Inline},
      {"default", CapabilityListing::ByIdentifier},
      {"fgread2-docroad", CapabilityListing::ByIdentifier},
      {"zavlogin1-signin", CapabilityListing::Inline},
  };
  c.build.frontend_dist = "../ui";
  // The 32 x 32 PNG has to stay first: the window icon is made from the first PNG, and
  // build_context rejects pixels of another size.
  c.bundle.icons = {
      "icons/staging/32x32.png", "icons/staging/128x128.png", "icons/staging/128x128@2x.png",
      "icons/staging/icon.icns", "icons/staging/icon.ico",
  };
  c.bundle.macos_minimum = "11.0";
  c.bundle.architecture = "arm64";
  c.updater.endpoints = {kUpdateEndpoint};
  c.updater.pubkey = kUpdatePubkey;
  return c;
}

fw::Result<PackageInfo> make_package_info(const Config& config) {
  auto version = parse_semver(config.version);
  if (!version) return fw::err("the configured version: " + version.error());
  PackageInfo p;
  // `authors` is not set and stays empty.
  p.name = config.product_name;
  p.version = std::move(version).value();
  p.description = kDescription;
  p.package_name = "zav-desktop";
  return p;
}

}  // namespace context
