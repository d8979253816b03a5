#pragma once
// The update service client: the manifest at the endpoint, the signed
// archive it names, and the install of a verified archive over the prefix.
// Every failure is an error whose text the update records carry.

#include "framework/result.h"
#include "updates/fetch.h"
#include "updates/minisign.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace updates {

// What the manifest says of the newest release.
struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;        // the archive, https
  std::string signature;  // the signature file's text (decoded)
};

struct ClientSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the public-key file
  std::chrono::seconds timeout{30};
};

// The configured endpoint list and key; ZAV_UPDATE_PUBKEY, when set,
// replaces the key.
ClientSettings configured_settings();

// Only https addresses are accepted as endpoints.
fw::Status set_endpoint(ClientSettings& settings, const std::string& address);

// Reads a manifest: every field a string, the version a semantic version, the
// address https; an error names what is wrong.
fw::Result<Release> parse_manifest(std::string_view body);

// The archive's signature verifies against `key`, and its trusted comment
// names the manifest's version (`version:<V>`): an old signed archive cannot
// pass for a newer release.
fw::Status verify_release(const PublicKey& key, std::string_view archive, const Release& release);

class Client {
 public:
  // Fails when the key does not parse or no endpoint is left.
  static fw::Result<Client> build(const ClientSettings& settings);

  // A release newer than `running`, none when the newest is not newer (or
  // the endpoint answers 204).
  fw::Result<std::optional<Release>> check(const std::string& running) const;
  // The archive's bytes, verified against the key before they are handed out.
  fw::Result<std::string> download(const Release& release, const OnPiece& on_piece,
                                   const std::function<void()>& on_finish) const;
  // Replaces the installed prefix with the verified archive.
  fw::Status install(const Release& release, const std::string& archive) const;
  fw::Status download_and_install(const Release& release, const OnPiece& on_piece,
                                  const std::function<void()>& on_finish) const;

  // Where install() puts the archive: the running prefix unless a test set
  // one.
  void set_prefix_for_tests(std::filesystem::path prefix) { prefix_ = std::move(prefix); }

 private:
  Client() = default;
  std::vector<std::string> endpoints_;
  PublicKey key_;
  FetchLimits limits_;
  std::optional<std::filesystem::path> prefix_;
};

}  // namespace updates
