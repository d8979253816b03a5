#pragma once
// Replaces the installed prefix with a verified archive: unpacked into a
// private staging folder beside the prefix (same file system), checked, then
// swapped in by one atomic exchange of the two names. A failure or a kill at
// any point leaves either the old prefix or the new one, whole.

#include "framework/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace updates {

// The running executable's path as the system gave it at the first call
// (later calls answer the same, also after a swap moved the file); empty when
// it cannot be told.
const std::filesystem::path& executable_path();

// The prefix the executable was installed into: the folder above its `bin`.
fw::Result<std::filesystem::path> installed_prefix();

// What a staged prefix must hold to be started.
inline constexpr const char* kExecutableInPrefix = "bin/zav-desktop";

// Unpacks `archive` (already verified) and swaps it in for `prefix`.
fw::Status replace_prefix(const std::filesystem::path& prefix, std::string_view archive);

}  // namespace updates
