/*
 * Takes an update from the configured endpoints to the installed prefix: a manifest is fetched and
 * parsed into a Release, the archive it names is downloaded, and the bytes must pass verification
 * before they replace anything. A Client comes from build(), which has already parsed the key and
 * checked the endpoints, so the later calls rely on both. check() yields the Release that
 * download() and install() take; the Client does not store it, so the caller carries release and
 * bytes from one call to the next. Failures return as error text.
 */
#include "updates/client.h"

#include "context/config.h"
#include "context/semver.h"
#include "framework/env.h"
#include "framework/json.h"
#include "updates/swap.h"

#include "base/address.h"
#include "framework/url.h"

#include <cstdint>

namespace updates {

namespace {

// The address in its serialised form when it is an https address with a
// host: what curl is handed is what was checked.
std::optional<std::string> https_address(const std::string& address) {
  auto serialised = fw::parse_absolute_url(address);
  if (!serialised) return std::nullopt;
  auto parts = base::parse_web_address(*serialised);
  if (!parts || parts->scheme != "https" || parts->host.empty()) return std::nullopt;
  return serialised;
}

}  // namespace

ClientSettings configured_settings() {
  const context::Config config = context::make_config();
  ClientSettings s;
  s.endpoints = config.updater.endpoints;
  s.pubkey = config.updater.pubkey;
  // Trimmed because the Base64 decoder skips line breaks but refuses blanks around the key.
  if (auto key = fw::env_get("ZAV_UPDATE_PUBKEY")) s.pubkey = fw::trim_ws(*key);
  return s;
}

fw::Status set_endpoint(ClientSettings& settings, const std::string& address) {
  auto https = https_address(address);
  if (!https) return fw::err("the update endpoint must be an https address: " + address);
  // Replaces the whole list, so no configured endpoint remains as a fallback. A refused address
  // leaves the settings untouched.
  settings.endpoints = {*https};
  return {};
}

fw::Result<Release> parse_manifest(std::string_view body) {
  auto j = fw::parse_json(body);
  if (!j || !j->is_object()) return fw::err("the update manifest is not a JSON object");
  Release r;
  struct Field {
    const char* key;
    std::string* into;
    bool required;
  };
  // The table's order decides which error is reported when several fields are wrong. Each entry
  // points into `r`, so a good value lands in the release directly.
  const Field fields[] = {{"version", &r.version, true},
                          {"url", &r.url, true},
                          {"signature", &r.signature, true},
                          {"notes", &r.notes, false},
                          {"pub_date", &r.pub_date, false}};
  for (const auto& f : fields) {
    auto it = j->find(f.key);
    // Null counts as absent: an error for a required field, an empty string for an optional one.
    if (it == j->end() || it->is_null()) {
      if (f.required) return fw::err(std::string("the update manifest has no ") + f.key);
      continue;
    }
    if (!it->is_string())
      return fw::err(std::string("the update manifest's ") + f.key + " is not a text");
    *f.into = it->get<std::string>();
  }
  if (auto v = context::parse_semver(r.version); !v)
    return fw::err("the update manifest's version: " + v.error());
  auto url = https_address(r.url);
  if (!url) return fw::err("the update manifest's archive address is not https");
  r.url = *url;
  // From here on `signature` holds the decoded file text, which verify_signature() splits into
  // lines.
  auto sig = decode_base64(r.signature);
  if (!sig) return fw::err("the update manifest's signature is not Base64");
  r.signature = std::move(*sig);
  return r;
}

fw::Status verify_release(const PublicKey& key, std::string_view archive, const Release& release) {
  auto comment = verify_signature(key, archive, release.signature);
  if (!comment) return fw::err(comment.error());
  // The versions are compared as text, not by precedence: a manifest saying 1.3.0 with an archive
  // signed as `version:1.2.0` is refused, and so is a comment without a version field.
  if (trusted_field(*comment, "version") != release.version)
    return fw::err("the release's signed version does not match its manifest");
  return {};
}

fw::Result<Client> Client::build(const ClientSettings& settings) {
  if (settings.endpoints.empty()) return fw::err("no update endpoint is configured");
  // Configured endpoints have not passed through set_endpoint(), so they are checked here too.
  for (const auto& e : settings.endpoints)
    if (!https_address(e)) return fw::err("the update endpoint must be an https address: " + e);
  auto key = parse_public_key(settings.pubkey);
  if (!key) return fw::err(key.error());
  Client c;
  c.endpoints_ = settings.endpoints;
  c.key_ = *key;
  // Only the timeout comes from the settings; archives keep the default size limit of FetchLimits,
  // 512 MiB.
  c.limits_.timeout = settings.timeout;
  return c;
}

fw::Result<std::optional<Release>> Client::check(const std::string& running) const {
  auto current = context::parse_semver(running);
  if (!current) return fw::err("the running version: " + current.error());
  std::string last_error;
  // The first endpoint that answers decides.
  for (const auto& endpoint : endpoints_) {
    FetchLimits manifest_limits = limits_;
    // The cap of 1 MiB is set on a copy, so that download() keeps the larger limit for archives.
    manifest_limits.max_bytes = std::uint64_t{1024} * 1024;
    auto got = https_get(endpoint, manifest_limits);
    if (!got) {
      last_error = got.error();
      continue;
    }
    // A failed fetch or another status moves on to the next endpoint, but 204 ends the search:
    // with 500 from the first and 204 from the second, the result is no update.
    if (got->status == 204) return std::optional<Release>();
    if (got->status != 200) {
      last_error = "the update server answered " + std::to_string(got->status);
      continue;
    }
    auto release = parse_manifest(got->body);
    // A bad manifest ends the check as well; later endpoints are not asked.
    if (!release) return fw::err(release.error());
    // Dereferenced below without a test, because parse_manifest() has already accepted this
    // version text.
    auto found = context::parse_semver(release->version);
    if (context::compare_precedence(*found, *current) != std::strong_ordering::greater)
      return std::optional<Release>();
    return std::optional<Release>(std::move(*release));
  }
  // Reached only when every endpoint failed. build() refuses an empty list, so an error has been
  // stored by then.
  return fw::err(last_error);
}

fw::Result<std::string> Client::download(const Release& release, const OnPiece& on_piece,
                                         const std::function<void()>& on_finish) const {
  auto got = https_get(release.url, limits_, on_piece);
  if (!got) return fw::err(got.error());
  // Marks the end of the transfer, not success: the status and the signature are judged only
  // afterwards.
  if (on_finish) on_finish();
  if (got->status != 200)
    return fw::err("the update server answered " + std::to_string(got->status) +
                   " for the archive");
  if (auto verified = verify_release(key_, got->body, release); !verified)
    return fw::err(verified.error());
  return std::move(got->body);
}

fw::Status Client::install(const Release& release, const std::string& archive) const {
  // The bytes are checked again here: install() is the last door before the
  // prefix, whoever kept them since the download.
  if (auto verified = verify_release(key_, archive, release); !verified) return verified;
  std::filesystem::path prefix;
  if (prefix_) {
    prefix = *prefix_;
  } else {
    auto found = installed_prefix();
    if (!found) return fw::err(found.error());
    prefix = *found;
  }
  return replace_prefix(prefix, archive);
}

fw::Status Client::download_and_install(const Release& release, const OnPiece& on_piece,
                                        const std::function<void()>& on_finish) const {
  auto bytes = download(release, on_piece, on_finish);
  if (!bytes) return fw::err(bytes.error());
  return install(release, *bytes);
}

}  // namespace updates
