/*
 * Reads environment variables through one replaceable source, held in an atomic pointer that
 * starts at the process environment. The env_ helpers go through env() on each call, so a
 * ScopedEnv takes effect at once and for every thread. Both sources hide values that are not valid
 * UTF-8, using the same decoder that trim_ws walks text with.
 */
#include "framework/env.h"

#include <atomic>
#include <cstdlib>

namespace fw {
namespace {

class ProcessEnv final : public EnvSource {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    std::string s(v);
    if (!valid_utf8(s)) return std::nullopt;
    return s;
  }
};

const ProcessEnv kProcessEnv;
std::atomic<const EnvSource*> g_source{&kProcessEnv};

// Decodes one UTF-8 sequence at s[i]; returns its length or 0 when invalid.
size_t utf8_seq(const std::string& s, size_t i, char32_t* out) {
  // Read as unsigned, since a plain char may be negative and would then fail the range and mask
  // tests.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t len;
  char32_t cp;
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else
    return 0;
  // A sequence cut off by the end of the text is rejected before its missing bytes are read.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are invalid.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
      cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  *out = cp;
  return len;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool valid_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = utf8_seq(s, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string trim_ws(const std::string& s) {
  // Walk code points; remember the first and one-past-last non-space.
  size_t first = s.size(), last = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    size_t n = utf8_seq(s, i, &cp);
    if (n == 0) {
      // An undecodable byte counts as one non-space character, so it is kept and the walk still
      // moves on.
      n = 1;
      cp = 0xFFFD;
    }
    if (!is_unicode_space(cp)) {
      if (first == s.size()) first = i;
      last = i + n;
    }
    i += n;
  }
  // No non-space was found: the text is empty or all white space. Otherwise " a " gives first 1
  // and last 2, which keeps "a".
  if (first == s.size()) return {};
  return s.substr(first, last - first);
}

const EnvSource& env() { return *g_source.load(); }

std::optional<std::string> env_get(const std::string& name) { return env().get(name); }

bool env_is(const std::string& name, const std::string& want) {
  auto v = env_get(name);
  // An unset variable never matches, not even an empty `want`.
  return v && *v == want;
}

bool env_trimmed_is(const std::string& name, const std::string& want) {
  auto v = env_get(name);
  return v && trim_ws(*v) == want;
}

bool env_set(const std::string& name) { return env_get(name).has_value(); }

class ScopedEnv::MapSource final : public EnvSource {
 public:
  explicit MapSource(std::map<std::string, std::string> v) : values(std::move(v)) {}
  std::optional<std::string> get(const std::string& name) const override {
    auto it = values.find(name);
    if (it == values.end() || !valid_utf8(it->second)) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> values;
};

ScopedEnv::ScopedEnv(std::map<std::string, std::string> values)
    : source_(std::make_unique<MapSource>(std::move(values))), previous_(g_source.load()) {
  g_source.store(source_.get());
}

// Runs before source_ is destroyed, so the pointer leaves the map while it still exists. Nested
// scopes must end in reverse order, because each puts back the source it found.
ScopedEnv::~ScopedEnv() { g_source.store(previous_); }

void ScopedEnv::set(const std::string& name, const std::string& value) {
  source_->values[name] = value;
}
void ScopedEnv::unset(const std::string& name) { source_->values.erase(name); }

}  // namespace fw
