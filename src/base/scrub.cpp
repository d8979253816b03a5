/*
 * Copies text while replacing the values of known secret parameters, and reduces addresses to
 * scheme, host and a path count. scrub_value takes its JSON by value and rewrites the strings of
 * that copy in place, going down through arrays and objects; each string ends up in scrub_text,
 * the single place where the matching is done.
 */
#include "base/scrub.h"

#include "framework/ascii.h"

#include <array>

namespace base {
namespace {

// No name followed by '=' is a prefix of another, so the order never matters.
constexpr std::array<std::string_view, 14> kSecretNames = {
    "token",         "access_token", "id_token",     "refresh_token", "code",
    "session_token", "sessionid",    "samlresponse", "samlrequest",   "state",
    "uid",           "pwd",          "password",     "passwd"};

constexpr std::string_view kSeparators = "?&#;";

bool is_separator(char c) { return kSeparators.find(c) != std::string_view::npos; }

// A ';' can start a parameter but does not end a value, so in "?code=a;b" the whole "a;b" is
// replaced.
bool ends_value(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case ' ':
    case '"':
    case '#':
    case '&':
    case '\'':
    case '<':
    case '>':
      return true;
    default:
      return false;
  }
}

// Length of the secret name followed by '=' that starts at text[at], or 0.
size_t secret_at(std::string_view text, size_t at) {
  for (std::string_view name : kSecretNames) {
    // The bounds test comes first so that the '=' lookup stays inside the text. Requiring '='
    // right after the name keeps "code" from matching "codec=1".
    if (at + name.size() >= text.size() || text[at + name.size()] != '=') continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k)
      same = fw::ascii::to_lower(text[at + k]) == name[k];
    if (same) return name.size();
  }
  return 0;
}

void scrub_string_in_place(std::string& s) {
  // A match needs a separator before it, so a string without one cannot change and is not copied.
  if (s.find_first_of(kSeparators) == std::string::npos) return;
  s = scrub_text(s);
}

void scrub_in_place(fw::Json& v) {
  if (v.is_string()) {
    scrub_string_in_place(v.get_ref<std::string&>());
  } else if (v.is_array() || v.is_object()) {
    // Iterating an object yields its member values, so names stay untouched.
    for (auto& element : v) scrub_in_place(element);
  }
}

}  // namespace

std::string scrub_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    out.push_back(c);
    if (!is_separator(c)) continue;
    const size_t name_len = secret_at(text, i);
    if (name_len == 0) continue;
    out.append(text.substr(i, name_len + 1));  // the name as written, and '='
    i += name_len + 1;
    size_t end = i;
    while (end < text.size() && !ends_value(text[end])) ++end;
    // An empty value stays empty. "?code=abc&x=1" becomes "?code=[scrubbed]&x=1", while
    // "?code=&x=1" is unchanged.
    if (end > i) out.append(kScrubbed);
    // The character that ended the value is examined again as a separator.
    i = end;
  }
  return out;
}

fw::Json scrub_value(fw::Json value) {
  scrub_in_place(value);
  return value;
}

std::string redact_url(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return "(unparsed url)";
  const std::string_view scheme = url.substr(0, sep);
  const std::string_view rest = url.substr(sep + 3);
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));

  size_t count = 0;
  const size_t slash = rest.find('/');
  if (slash != std::string_view::npos) {
    std::string_view path = rest.substr(slash + 1);
    path = path.substr(0, path.find_first_of("?#"));
    size_t i = 0;
    // The last segment sets j to path.size() and i one past it, which ends the loop; an empty path
    // runs once and counts nothing.
    while (i <= path.size()) {
      size_t j = path.find('/', i);
      if (j == std::string_view::npos) j = path.size();
      // Empty segments are skipped: the path "a//b/" counts 2.
      if (j > i) ++count;
      i = j + 1;
    }
  }

  std::string out;
  out.reserve(scheme.size() + host.size() + 48);
  out.append(scheme).append("://").append(host).append("/ (");
  out.append(std::to_string(count)).append(" path segments, query dropped)");
  return out;
}

}  // namespace base
