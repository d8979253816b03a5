#pragma once
// Build-time compiler of the access policy: reads the permission manifest,
// the host table and the capability files, checks every identifier, label and
// pattern, and resolves each capability into the commands it grants and the
// contexts it grants them in. The context generator writes the result out as
// data; nothing of this runs in the shell.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"
#include "framework/result.h"

namespace context::gen {

// One permission of the application's manifest.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

enum class HostShape { Domain, Host, Origin };

struct HostSetting {
  std::string kind;
  HostShape shape = HostShape::Domain;
  std::string value;
  std::string within;  // Host only: the kind of the domain it lies in; may be empty
  std::string note;
};

struct CompiledCapability {
  std::string identifier;
  bool local = false;
  std::vector<std::string> windows;   // ascending
  std::vector<std::string> webviews;  // ascending
  std::vector<std::string> patterns;  // normalised, in the capability's order
  std::vector<std::string> commands;  // ascending, each once
};

struct CompiledPolicy {
  std::vector<HostSetting> hosts;                // in the table's order
  std::vector<CompiledCapability> capabilities;  // ascending by identifier
};

// Letters, digits and hyphens, optionally behind one group prefix and a
// colon; each part starts with a letter and does not end with a hyphen.
bool valid_permission_identifier(std::string_view id);

// A command name in kebab form: every '_' becomes '-'.
std::string kebab(std::string_view command);

// Fills in what a pattern leaves out: an absent or empty path, or "/",
// becomes "/*"; an absent or empty query or fragment becomes "*". A pattern
// without "scheme://" is an error.
fw::Result<std::string> normalise_pattern(std::string_view pattern);

fw::Result<std::vector<Permission>> parse_manifest(const fw::Json& manifest);
fw::Result<std::vector<HostSetting>> parse_hosts(const fw::Json& hosts);

// `framework_default` is what "core:default" stands for.
fw::Result<CompiledCapability> compile_capability(
    const fw::Json& capability, const std::vector<Permission>& manifest,
    const std::vector<HostSetting>& hosts, const std::vector<std::string>& framework_default);

// Reads and compiles everything; errors name the file.
fw::Result<CompiledPolicy> compile_files(const std::filesystem::path& manifest,
                                         const std::filesystem::path& hosts,
                                         const std::vector<std::filesystem::path>& capabilities,
                                         const std::vector<std::string>& framework_default);

struct ScriptHash {
  std::string path;    // the embedded file's path
  std::string source;  // "'sha256-" + Base64(SHA-256 of the bytes) + "'"
};
fw::Result<ScriptHash> script_hash(const std::string& path, const std::filesystem::path& file);

// The generated C++ source that defines context/generated.h.
std::string render_cpp(const CompiledPolicy& policy, const std::vector<ScriptHash>& hashes);

}  // namespace context::gen
