#include "base/folders.h"

#include "base/private_files.h"
#include "framework/env.h"

#include <sys/stat.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

namespace base {
namespace fs = std::filesystem;

namespace {

// The non-empty pieces of a path split at '/', with "." dropped except at
// the start, as a component-wise path comparison sees them.
std::vector<std::string_view> components(const std::string& p) {
  std::vector<std::string_view> out;
  std::string_view s(p);
  size_t i = 0;
  while (i < s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view piece = s.substr(i, j - i);
    if (!piece.empty() && !(piece == "." && !(out.empty() && i == 0))) out.push_back(piece);
    i = j + 1;
  }
  return out;
}

// An XDG base folder counts only when set to an absolute path.
std::optional<fs::path> xdg_base(const char* name) {
  auto v = fw::env_get(name);
  if (!v || v->empty() || v->front() != '/') return std::nullopt;
  return fs::path(*v);
}

}  // namespace

std::optional<fs::path> app_data_dir() {
  if (auto v = fw::env_get("ZAV_APP_DATA_DIR")) {
    std::string t = fw::trim_ws(*v);
    if (!t.empty() && t.front() == '/') return fs::path(t);
  }
  if (auto base = xdg_base("XDG_DATA_HOME")) return *base / kBundleId;
  // HOME stays untrimmed; an empty one gives a path relative to the working
  // folder.
  if (auto home = fw::env_get("HOME")) return fs::path(*home) / ".local/share" / kBundleId;
  return std::nullopt;
}

fs::path mac_log_dir(const fs::path& home) {
  if (auto base = xdg_base("XDG_STATE_HOME")) return *base / kProductName;
  return home / ".local/state" / kProductName;
}

fs::path temp_dir() {
  if (auto v = fw::env_get("TMPDIR")) return fs::path(*v);
  return fs::path("/tmp");
}

std::optional<fs::path> self_exe_path() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return fs::path(buf);
    }
    // Possibly truncated: try again with more room.
    buf.resize(buf.size() * 2);
  }
}

namespace {

// Tested trimmed, used exactly as set.
std::optional<fs::path> evidence_override() {
  auto v = fw::env_get("ZAV_EVIDENCE_DIR");
  if (!v || fw::trim_ws(*v).empty()) return std::nullopt;
  return fs::path(*v);
}

// A folder (links followed) of this user's that no one else may write to:
// the log there must not be replaced or filled by another user.
bool ours_alone(const fs::path& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 022) == 0;
}

}  // namespace

fs::path temp_evidence_dir() { return per_user_temp_dir(kEvidenceInTemp); }

fs::path evidence_dir_for(const std::optional<fs::path>& exe) {
  if (auto dir = evidence_override()) return *dir;

  // Installed as <prefix>/bin/zav-desktop: the folder beside the application
  // is <parent of prefix>/evidence, three levels up from the executable.
  if (exe) {
    const std::string& raw = exe->native();
    auto pieces = components(raw);
    constexpr size_t kLevels = 3;
    if (pieces.size() >= kLevels) {
      std::string base = (!raw.empty() && raw.front() == '/') ? "/" : "";
      for (size_t k = 0; k + kLevels < pieces.size(); ++k) {
        base.append(pieces[k]);
        base.push_back('/');
      }
      fs::path beside = fs::path(base) / kEvidenceBesideApp;
      if (ours_alone(beside)) return beside;
    }
  }

  if (fw::env_is("ZAV_MACLOG1_OFF", "1")) return temp_evidence_dir();
  // Any value of HOME counts, the empty one included. A HOME that is not
  // valid UTF-8 reads as unset here (the environment reader yields text only).
  auto home = fw::env_get("HOME");
  if (!home) return temp_evidence_dir();
  return mac_log_dir(fs::path(*home));
}

fs::path evidence_dir() {
  if (auto dir = evidence_override()) return *dir;
  // The executable a process runs is fixed at exec, so its path is read
  // once. (The folder beside it is still looked up on every call.)
  static const std::optional<fs::path> exe = self_exe_path();
  return evidence_dir_for(exe);
}

namespace {

// XDG_DOWNLOAD_DIR from user-dirs.dirs, read as the shell that sources the
// file reads it: "$HOME/…" or an absolute path in double quotes, where a
// backslash before $ ` " \ or a newline stands for that character and any
// other backslash is itself; the last assignment wins. "$HOME" alone means
// the folder is switched off.
std::optional<fs::path> xdg_download_dir(const std::string& home) {
  fs::path config;
  if (auto c = fw::env_get("XDG_CONFIG_HOME"); c && !c->empty() && c->front() == '/')
    config = *c;
  else
    config = fs::path(home) / ".config";
  std::ifstream in(config / "user-dirs.dirs", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return user_dir_in(text, "XDG_DOWNLOAD_DIR", home);
}

}  // namespace

std::optional<fs::path> user_dir_in(std::string_view text, std::string_view name,
                                    const std::string& home) {
  std::optional<fs::path> found;
  size_t at = 0;
  while (at < text.size()) {
    size_t p = text.find_first_not_of(" \t", at);
    if (p == std::string_view::npos) break;
    size_t eol = text.find('\n', p);
    if (eol == std::string_view::npos) eol = text.size();
    at = eol + 1;
    if (text.compare(p, name.size(), name) != 0 || text.substr(p + name.size(), 2) != "=\"")
      continue;
    // The value may run over lines: an escaped newline is part of it.
    std::string value;
    bool closed = false;
    size_t q = p + name.size() + 2;
    for (; q < text.size(); ++q) {
      char c = text[q];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c == '\\' && q + 1 < text.size()) {
        char next = text[q + 1];
        if (next == '$' || next == '`' || next == '"' || next == '\\' || next == '\n') {
          // A backslash-newline is a line continuation: both go.
          if (next != '\n') value.push_back(next);
          ++q;
          continue;
        }
      }
      value.push_back(c);
    }
    if (!closed) break;
    at = text.find('\n', q);
    at = at == std::string_view::npos ? text.size() : at + 1;
    // Only a leading, unescaped $HOME is the home folder; the writer escapes
    // every other '$'.
    const std::string_view raw = text.substr(p + name.size() + 2, 5);
    if (raw == "$HOME") {
      std::string rest = value.substr(5);
      if (rest.empty() || rest == "/") {
        found.reset();
        continue;
      }
      if (rest.front() != '/') continue;
      found = fs::path(home + rest);
    } else if (!value.empty() && value.front() == '/') {
      found = fs::path(value);
    }
  }
  return found;
}

std::optional<fs::path> downloads_folder(const fs::path& home) {
  if (auto xdg = xdg_download_dir(home.string())) return xdg;
  return home / "Downloads";
}

bool same_components(const fs::path& a, const fs::path& b) {
  const std::string& sa = a.native();
  const std::string& sb = b.native();
  bool abs_a = !sa.empty() && sa.front() == '/';
  bool abs_b = !sb.empty() && sb.front() == '/';
  return abs_a == abs_b && components(sa) == components(sb);
}

}  // namespace base
