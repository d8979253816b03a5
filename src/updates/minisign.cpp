/*
 * Reads minisign key and signature files and verifies data against them with libsodium. Both files
 * are split into lines and their binary parts decoded from Base64, with lengths checked before any
 * bytes are picked out. The trusted comment is handed out only after both signatures verify, so
 * trusted_field() should be given that result rather than a raw line of the file.
 */
#include "updates/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace updates {

namespace {

constexpr std::size_t kSigLen = crypto_sign_BYTES;  // 64

void ensure_sodium() {
  // Safe to call from several threads and more than once.
  if (sodium_init() < 0) std::abort();
}

// The lines of a small text file, without their line breaks ("\r\n" is
// accepted as well as "\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. A final line break adds no empty line:
  // "a\nb\n" gives two lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

fw::Result<std::string> decode_base64(std::string_view text) {
  ensure_sodium();
  // Room for three bytes per four characters, plus one spare group: 56 characters reserve 45
  // bytes, and a 42-byte key record fits.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot use and still reports
  // success, so `end` must be compared with the end of the text to refuse trailing junk.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\r\n", &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fw::err("not valid Base64");
  out.resize(len);
  return out;
}

fw::Result<PublicKey> parse_public_key(std::string_view base64_file) {
  auto file = decode_base64(base64_file);
  if (!file) return fw::err("the update public key is not Base64");
  auto lines = lines_of(*file);
  if (lines.size() < 2) return fw::err("the update public key has no key line");
  auto raw = decode_base64(lines[1]);
  // The record is 42 bytes: a 2-byte algorithm mark, the 8-byte key id and the 32-byte key.
  // Checking the size first keeps the copies below in bounds.
  if (!raw || raw->size() != 2 + 8 + 32 || raw->compare(0, 2, "Ed") != 0)
    return fw::err("the update public key is not an Ed25519 minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

fw::Result<std::string> verify_signature(const PublicKey& key, std::string_view data,
                                         std::string_view signature_file) {
  ensure_sodium();
  auto lines = lines_of(signature_file);
  if (lines.size() < 4) return fw::err("the signature file is incomplete");
  const std::string_view trusted_line = lines[2];
  auto sig = decode_base64(lines[1]);
  if (!sig || sig->size() != 2 + 8 + kSigLen) return fw::err("the signature line is malformed");
  const std::string alg = sig->substr(0, 2);
  if (alg != "ED" && alg != "Ed") return fw::err("the signature uses an unknown algorithm");
  // The id only selects the key and gives a clearer error; the proof is the signature check below.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return fw::err("the archive is signed with another key");
  const auto* sig_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);

  bool ok;
  // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself.
  if (alg == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(sig_bytes, hash, sizeof hash, key.key.data()) == 0;
  } else {
    ok = crypto_sign_verify_detached(sig_bytes, reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), key.key.data()) == 0;
  }
  if (!ok) return fw::err("the archive's signature does not verify");

  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!trusted_line.starts_with(kTrusted))
    return fw::err("the signature file has no trusted comment");
  const std::string_view comment = trusted_line.substr(kTrusted.size());
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != kSigLen) return fw::err("the global signature is malformed");
  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // so a 20-byte comment gives 84 bytes. This ties the comment to this signature: one copied from
  // another release's file fails.
  std::vector<unsigned char> signed_part(sig_bytes, sig_bytes + kSigLen);
  signed_part.insert(signed_part.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  signed_part.data(), signed_part.size(), key.key.data()) != 0)
    return fw::err("the signature's trusted comment does not verify");
  return std::string(comment);
}

std::optional<std::string> trusted_field(std::string_view comment, std::string_view name) {
  while (!comment.empty()) {
    const auto gap = comment.find_first_of(" \t");
    const std::string_view field = comment.substr(0, gap);
    // The colon must follow the name directly, so "version" does not match `versions:2`. The first
    // match wins, and `version:` gives an empty value rather than none.
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':')
      return std::string(field.substr(name.size() + 1));
    if (gap == std::string_view::npos) break;
    // Repeated separators yield empty fields, which match nothing and are passed over.
    comment.remove_prefix(gap + 1);
  }
  return std::nullopt;
}

}  // namespace updates
