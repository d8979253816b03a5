#pragma once
// The names of files the shell saves out of its webviews: the name a dock
// download is saved under, and the cleaning every saved name goes through
// before it reaches the file system.

#include <cstddef>
#include <string>

namespace documents {

// The longest file name the file systems we write to take, in bytes.
inline constexpr std::size_t kMaxNameBytes = 255;
// WebKit writes a download to "<name>.wkdownload" first and renames it when
// done: a download's own name leaves room for that working name.
inline constexpr std::size_t kWebKitWorkingSuffixBytes = sizeof(".wkdownload") - 1;
inline constexpr std::size_t kMaxDownloadNameBytes = kMaxNameBytes - kWebKitWorkingSuffixBytes;

// The name a carrier's download is saved under. A readable portal name keeps
// its stem with a cleaned extension ("pdf" unless 1-5 letters or digits); a
// machine-like stem (fewer than 3 letters, a "(S(" segment, 16 bytes or more
// without a space, or only hexadecimal digits, '-' and '_') becomes
// "<display> document.<ext>"; the signed copy is "<display> signed
// illustration.pdf". Never empty.
std::string dock_download_name(const std::string& display_name, const std::string& suggested,
                               bool signed_copy);

// `name` as one safe file name: invalid UTF-8, control characters (C0, DEL,
// C1) and the bidirectional marks, embeddings, overrides and isolates are
// dropped, '/' becomes '_', white space at both ends is trimmed, and a name
// that is then empty, "." or ".." becomes "download".
std::string clean_file_name(const std::string& name);

// stem + ext cut to at most `max` bytes: the stem is shortened at a
// character boundary first; an extension that leaves no room is dropped.
std::string fit_file_name(const std::string& stem, const std::string& ext,
                          std::size_t max = kMaxNameBytes);

}  // namespace documents
