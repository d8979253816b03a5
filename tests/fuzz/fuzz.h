#pragma once
// What the fuzz targets share: the input as text, a scratch folder of the
// process's own under TMPDIR (scripts/fuzz gives each run a fresh one) and
// the switches every target runs with.

#include "support/private_env.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first line feed, and the text after it.
inline std::pair<std::string_view, std::string_view> first_line(std::string_view s) {
  auto nl = s.find('\n');
  if (nl == std::string_view::npos) return {s, {}};
  return {s.substr(0, nl), s.substr(nl + 1)};
}

// A folder made once per process; the caller's TMPDIR holds it.
inline const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zav-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

// The test's own folders inside the scratch folder (its application data
// and evidence made), nothing from the user's own environment: no display,
// no session bus, no programs on PATH (a body that starts curl or a browser
// fails at once).
inline void private_environment() {
  namespace fs = std::filesystem;
  const fs::path root = scratch();
  test_support::apply_private_env(root);
  const test_support::PrivateFolders at{root};
  for (const fs::path& sub : {at.data(), at.evidence(), root / "bin"}) fs::create_directories(sub);
  ::setenv("PATH", (root / "bin").c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  ::setenv("ZAV_UPDATE", "0", 1);
  ::setenv("ZAV_AGENT_LOGIN", "0", 1);
  ::setenv("ZAV_QUIETRETRY_OFF", "1", 1);
}

}  // namespace fuzz
