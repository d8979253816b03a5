/*
 * Carries out the fill, save and forget acts on the stored product sign-in and answers each with a
 * JSON object. Saving checks the shape of the input before the store is touched, and filling reads
 * the same pair text back. Store failures become answers with ok false and a reason, while an
 * absent item is a normal answer.
 */
#include "input/keychain_signin.h"

#include "input/keychain_items.h"

#include "base/evlog.h"
#include "framework/env.h"

#include <cstdint>

namespace input {

namespace {

fw::Json signin_refusal(std::string why) {
  return fw::Json{{"ok", false}, {"why", std::move(why)}};
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Whether UTF-8 text holds a white-space character anywhere. Bytes that do
// not decode are not white space.
bool holds_white_space(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    char32_t c = b;
    std::size_t n = 1;
    // The lead byte gives the length and the first bits. For C2 A0, 0xC2 & 0x1F is 2, and (2 << 6)
    // | 0x20 is 0xA0, the no-break space.
    if (b >= 0xF0) {
      c = b & 0x07;
      n = 4;
    } else if (b >= 0xE0) {
      c = b & 0x0F;
      n = 3;
    } else if (b >= 0xC0) {
      c = b & 0x1F;
      n = 2;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    // A stray byte from 0x80 to 0xBF also has length 1; without this test a lone 0x85 or 0xA0
    // would count as white space.
    if (n > 1 || b < 0x80) {
      if (white_space(c)) return true;
    }
    i += n;
  }
  return false;
}

bool signin_shape(const std::string& email, const std::string& password) {
  // Sizes count bytes, not characters. The password may hold blanks, the email may not.
  return !email.empty() && email.size() <= 256 && !password.empty() && password.size() <= 512 &&
         email.find('@') != std::string::npos && !holds_white_space(email);
}

void log_signin_act(fw::Json data) { base::evlog("zav-login-keychain", std::move(data)); }

}  // namespace

fw::Json zav_login_keychain_run(KeyStore& store, const std::string& account, const std::string& op,
                                const std::string& email, const std::string& password) {
  if (op == "fill") {
    auto read = keychain_read(store, kSigninService, account);
    if (!read) return signin_refusal(read.error());
    if (!read->has_value()) return {{"held", false}, {"ok", true}};
    Pair pair = keychain_unblob(**read);
    // Data that does not parse also unblobs to an empty password, so a damaged item is answered as
    // not held.
    if (pair.password.empty()) return {{"held", false}, {"ok", true}};
    // The log entry names the act and its outcome, never the email or the password.
    log_signin_act({{"held", true}, {"op", "fill"}});
    return {{"email", pair.user}, {"held", true}, {"ok", true}, {"password", pair.password}};
  }
  if (op == "save") {
    // Blanks around the email are forgiven and not stored; the password is kept exactly as given.
    const std::string trimmed = fw::trim_ws(email);
    if (!signin_shape(trimmed, password))
      return signin_refusal("this is not the shape of a sign in");
    auto wrote = keychain_write(store, kSigninService, account, keychain_blob(trimmed, password));
    if (!wrote) return signin_refusal(wrote.error());
    log_signin_act({{"op", "save"}});
    return {{"ok", true}, {"saved", true}};
  }
  if (op == "forget") {
    auto removed = keychain_remove(store, kSigninService, account);
    if (!removed) return signin_refusal(removed.error());
    log_signin_act({{"op", "forget"}, {"removed", *removed}});
    return {{"ok", true}, {"removed", *removed}};
  }
  return signin_refusal("no such keychain act");
}

}  // namespace input
