/*
 * Reads a semantic version into numbers and identifier lists, ranks two of them, and writes one
 * back as text. parse_semver cuts the text into core, pre-release and build before it checks the
 * pieces. compare_precedence relies on those checks: numeric pre-release identifiers have no
 * leading zeros, so their lengths can be compared. A SemVer filled in by hand has not been through
 * them.
 */
#include "context/semver.h"

#include <algorithm>
#include <charconv>

namespace context {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

// A numeric part: digits, no leading zero unless it is "0", fits 64 bits.
bool parse_number(std::string_view s, uint64_t& out) {
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return false;
  // from_chars reports a value above 18446744073709551615 as out of range, so an oversized part is
  // refused, not wrapped.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Dot-separated identifiers; `numeric_rule` forbids leading zeros in
// all-digit identifiers (pre-release) while build metadata allows them.
bool split_identifiers(std::string_view s, bool numeric_rule, std::vector<std::string>& out) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    std::string_view id =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // This also catches a leading, doubled or trailing dot: after "a." start equals the size,
    // substr gives an empty view, and the text is refused.
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
    if (numeric_rule && all_digits(id) && id.size() > 1 && id.front() == '0') return false;
    out.emplace_back(id);
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // No leading zeros, so the longer text is the larger number.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // Just one of the two is numeric here and it ranks lower, so 1.0.0-1 comes before 1.0.0-alpha.
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

fw::Result<SemVer> parse_semver(std::string_view text) {
  auto bad = [&] { return fw::err("\"" + std::string(text) + "\" is not a semantic version"); };
  SemVer v;
  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  // The plus is cut off first because build metadata may hold hyphens: in "1.0.0+a-b", looking for
  // the dash first would take "b" for a pre-release.
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t dot = core.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return bad();
    std::string_view part = core.substr(start, i < 2 ? dot - start : std::string_view::npos);
    if (!parse_number(part, *parts[i])) return bad();
    start = dot + 1;
  }
  if (has_pre && !split_identifiers(pre, true, v.pre)) return bad();
  if (has_build && !split_identifiers(build, false, v.build)) return bad();
  return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; std::is_neq(c)) return c;
  if (auto c = a.minor <=> b.minor; std::is_neq(c)) return c;
  if (auto c = a.patch <=> b.patch; std::is_neq(c)) return c;
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  size_t n = std::min(a.pre.size(), b.pre.size());
  for (size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); std::is_neq(c)) return c;
  return a.pre.size() <=> b.pre.size();
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&](char lead, const std::vector<std::string>& ids) {
    for (size_t i = 0; i < ids.size(); ++i) {
      // The lead stands before the first identifier only: "rc" and "1" give "-rc.1", and an empty
      // list adds nothing.
      s += i == 0 ? lead : '.';
      s += ids[i];
    }
  };
  join('-', pre);
  join('+', build);
  return s;
}

}  // namespace context
