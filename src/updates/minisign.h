#pragma once
// Archive signatures in minisign's format (Ed25519, verified with libsodium):
// the public-key file of the release key, and the detached signature file
// that comes with each archive.

#include "framework/result.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace updates {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// The configured key: Base64 of the two-line public-key file.
fw::Result<PublicKey> parse_public_key(std::string_view base64_file);

// Checks `data` against the signature file text (its four lines): the key id
// must be ours, the signature over the data (BLAKE2b-512 prehashed, or the
// legacy whole-data form) must verify, and so must the global signature over
// the trusted comment. Answers the trusted comment, which the signature
// vouches for as much as for the data.
fw::Result<std::string> verify_signature(const PublicKey& key, std::string_view data,
                                         std::string_view signature_file);

// The value of the field `name` of a trusted comment: fields are
// `name:value`, separated by tabs or blanks, as minisign's own `timestamp:`
// and `file:`; none when the comment has no such field.
std::optional<std::string> trusted_field(std::string_view comment, std::string_view name);

// Standard Base64 (with padding, no line breaks inside); none when malformed.
fw::Result<std::string> decode_base64(std::string_view text);

}  // namespace updates
