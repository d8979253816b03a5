/*
 * Builds and cleans file names using plain string work with no file access. The helpers walk text
 * through each_char, which hands over one character with its bytes, or one invalid byte marked as
 * -1, so lengths count bytes while tests and cuts respect characters. dock_download_name chooses
 * between the portal's name and a name made from the display name; clean_file_name and
 * fit_file_name then serve callers as separate steps.
 */
#include "documents/file_names.h"

#include "base/text.h"

#include <glib.h>

#include <string_view>

namespace documents {

namespace {

// The characters of valid UTF-8 text, each with its bytes.
template <typename F>
void each_char(std::string_view text, F&& f) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    // GLib returns -1 for an invalid sequence and -2 for an incomplete one. Stepping a single byte
    // guarantees progress and finds the next valid character.
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
      f(static_cast<gunichar>(-1), std::string_view(p, 1));  // one invalid byte
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    f(c, std::string_view(p, static_cast<std::size_t>(next - p)));
    p = next;
  }
}

bool is_space(gunichar c) {
  return g_unichar_isspace(c) || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x202F;
}

std::string trim_space(std::string_view text) {
  std::string out;
  // Spaces inside the text survive and those at the end are never written: "  a b  " gives "a b".
  std::string pending;  // spaces kept until a non-space follows
  bool started = false;
  each_char(text, [&](gunichar c, std::string_view bytes) {
    if (c != static_cast<gunichar>(-1) && is_space(c)) {
      if (started) pending.append(bytes);
      return;
    }
    started = true;
    out += pending;
    pending.clear();
    out.append(bytes);
  });
  return out;
}

std::size_t letters(std::string_view text) {
  std::size_t n = 0;
  each_char(text, [&](gunichar c, std::string_view) {
    if (c != static_cast<gunichar>(-1) && g_unichar_isalpha(c)) ++n;
  });
  return n;
}

bool identifier_only(std::string_view text) {
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '-' && c != '_') return false;
  }
  return true;
}

bool extension_chars(std::string_view text) {
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

bool dropped(gunichar c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  // Marks, embeddings, overrides and isolates that reorder what a name shows.
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string dock_download_name(const std::string& display_name, const std::string& suggested,
                               bool signed_copy) {
  if (signed_copy) return display_name + " signed illustration.pdf";
  const auto cut = suggested.find_last_of("/\\");
  const std::string portal =
      trim_space(cut == std::string::npos ? std::string_view(suggested)
                                          : std::string_view(suggested).substr(cut + 1));
  std::string stem = portal;
  std::string ext = "pdf";
  const auto dot = portal.rfind('.');
  // A dot in first place does not start an extension. Otherwise the text after the last dot leaves
  // the stem even when it is refused as an extension: "Statement.pdf?x=1" gives stem "Statement"
  // with the default "pdf".
  if (dot != std::string::npos && dot != 0) {
    stem = portal.substr(0, dot);
    const std::string candidate = portal.substr(dot + 1);
    if (!candidate.empty() && candidate.size() <= 5 && extension_chars(candidate)) {
      ext = base::ascii_lower(candidate);
    }
  }
  // "Policy Summary 2024" passes, being long but spaced. "deadbeef" fails as pure hexadecimal, and
  // "IllustrationReport" fails with 18 bytes and no space. An empty stem fails on its letter
  // count.
  const bool readable = letters(stem) > 2 && stem.find("(S(") == std::string::npos &&
                        (stem.size() <= 15 || stem.find(' ') != std::string::npos) &&
                        !identifier_only(stem);
  if (readable) return stem + "." + ext;
  return display_name + " document." + ext;
}

std::string clean_file_name(const std::string& name) {
  std::string kept;
  each_char(name, [&](gunichar c, std::string_view bytes) {
    if (c == static_cast<gunichar>(-1) || dropped(c)) return;
    if (c == '/') {
      kept += '_';
      return;
    }
    kept.append(bytes);
  });
  // Trimming follows the dropping, since a removed character may have hidden a space at an end,
  // and the dot tests follow the trimming, so " .. " also becomes "download".
  kept = trim_space(kept);
  if (kept.empty() || kept == "." || kept == "..") return "download";
  return kept;
}

std::string fit_file_name(const std::string& stem, const std::string& ext, std::size_t max) {
  if (stem.size() + ext.size() <= max) return stem + ext;
  // With max 8, "abcdef" and ".pdf" leave room for 4 bytes and give "abcd.pdf". An extension of
  // max bytes or more is dropped and the stem gets the whole limit.
  const std::size_t room = ext.size() < max ? max - ext.size() : 0;
  const std::string keep_ext = room > 0 ? ext : std::string();
  const std::size_t limit = room > 0 ? room : max;
  std::string out;
  bool full = false;
  each_char(stem, [&](gunichar, std::string_view bytes) {
    // Once one character does not fit, later ones are skipped too, even shorter ones, so the
    // result stays a true beginning of the stem.
    if (full || out.size() + bytes.size() > limit) {
      full = true;
      return;
    }
    out.append(bytes);
  });
  return out + keep_ext;
}

}  // namespace documents
