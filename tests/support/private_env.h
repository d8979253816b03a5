#pragma once
// The environment of a test's own: every folder the shell may choose lies
// below one folder, so nothing a test runs reads or writes the machine's
// home, its /tmp or another test's files. A test that needs a hosts table of
// its own names it itself.

#include "framework/ascii.h"
#include "framework/env.h"

#include <unistd.h>  // environ

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// The folders below one root: a home with the XDG folders in their usual
// places, a temporary folder, a runtime folder only its owner may enter, and
// the application data and evidence folders beside the home.
struct PrivateFolders {
  std::filesystem::path root;

  std::filesystem::path home() const { return root / "home"; }
  std::filesystem::path data() const { return root / "data"; }
  std::filesystem::path evidence() const { return root / "evidence"; }
  std::filesystem::path tmp() const { return root / "tmp"; }
  std::filesystem::path run() const { return root / "run"; }
};

struct PrivateEnvOptions {
  // ZAV_APP_DATA_DIR and ZAV_EVIDENCE_DIR at data() and evidence(); off: the
  // shell chooses them below the home, as it does for a user.
  bool named_folders = true;
  // Set: every carrier's home page at `<carrier_portals><id>/home`, so that
  // nothing the shell opens at start leaves the test's server (the built-in
  // homes are placeholder hosts).
  std::string carrier_portals;
};

// The variable that names the carrier `id`'s home page.
inline std::string carrier_home_var(std::string_view id) {
  return "ZAV_CARRIER_HOME_" + fw::ascii::upper(id);
}

// The variables that put the shell's folders below `root`. The home, its
// XDG folders, the temporary and the runtime folder are made.
inline std::map<std::string, std::string> make_private_env(const std::filesystem::path& root,
                                                           const PrivateEnvOptions& options = {}) {
  namespace fs = std::filesystem;
  const PrivateFolders at{root};
  const fs::path home = at.home();
  std::map<std::string, std::string> env = {
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_STATE_HOME", (home / ".local/state").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_RUNTIME_DIR", at.run().string()},
      {"TMPDIR", at.tmp().string()},
  };
  for (const char* key : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
    fs::create_directories(env[key]);
  fs::create_directories(at.tmp());
  fs::create_directories(at.run());
  fs::permissions(at.run(), fs::perms::owner_all, fs::perm_options::replace);
  if (options.named_folders) {
    env["ZAV_APP_DATA_DIR"] = at.data().string();
    env["ZAV_EVIDENCE_DIR"] = at.evidence().string();
  }
  if (!options.carrier_portals.empty())
    for (const char* id : {"nationallife", "moo", "fg", "amer", "ib"})
      env[carrier_home_var(id)] = options.carrier_portals + id + "/home";
  return env;
}

// The variables of make_private_env set in the process's own environment,
// for what reads that one rather than the shell's: a daemon or a web process
// started from here.
inline void apply_private_env(const std::filesystem::path& root,
                              const PrivateEnvOptions& options = {}) {
  for (const auto& [name, value] : make_private_env(root, options))
    ::setenv(name.c_str(), value.c_str(), 1);
}

// Leaves the shell no application data folder: neither its own variable nor
// the XDG data or home folder it would choose one below.
inline void forget_app_data_folder(fw::ScopedEnv& env) {
  env.unset("ZAV_APP_DATA_DIR");
  env.unset("XDG_DATA_HOME");
  env.unset("HOME");
}

// The environment of a launched shell, as `NAME=value` lines: `env`, then
// what it needs of the runner's own as it is (the private X server and
// session bus of run_under_x.sh, PATH, the rendering, sanitizer, WebKit and
// JavaScript engine switches), a C.UTF-8 locale, no accessibility bridge and
// no update check, and last `extra`.
inline std::vector<std::string> launch_env(std::map<std::string, std::string> env,
                                           const std::map<std::string, std::string>& extra = {}) {
  env.insert({{"LANG", "C.UTF-8"}, {"NO_AT_BRIDGE", "1"}, {"ZAV_UPDATE", "0"}});
  for (const char* name :
       {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "GDK_BACKEND",
        "LIBGL_ALWAYS_SOFTWARE", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env[name] = v;
  // WebKit's own switches (compositing, sandbox) and its JavaScript
  // engine's (JSC_*), as the runner set them.
  for (char** e = environ; *e; ++e) {
    const std::string_view kv(*e);
    const auto eq = kv.find('=');
    if ((kv.starts_with("WEBKIT_") || kv.starts_with("JSC_")) && eq != std::string_view::npos)
      env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.emplace_back(k).append("=").append(v);
  return out;
}

}  // namespace test_support
