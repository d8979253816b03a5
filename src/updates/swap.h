#pragma once
// Replaces the installed prefix with a verified archive: unpacked into a
// private staging folder beside the prefix (same file system), checked,
// synced, then swapped in by one atomic exchange of the two names. A failure
// or a kill at any point leaves either the old prefix or the new one, whole.
// Only a prefix of this program alone is replaced: it holds the list of the
// files its install put there, and nothing else.

#include "framework/result.h"

#include <filesystem>
#include <functional>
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
// The list of the files the install put into the prefix, one path relative
// to the prefix a line; every release archive carries its own.
inline constexpr const char* kFileListInPrefix = "share/zav-desktop/installed-files";

// Whether `tree` holds its file list and nothing that is not on it (folders
// count when a listed path lies in them); the error names what is off.
fw::Status check_file_list(const std::filesystem::path& tree);

// Unpacks `archive` (already verified) and swaps it in for `prefix`.
fw::Status replace_prefix(const std::filesystem::path& prefix, std::string_view archive);

// Puts back a prefix that a swap by two renames left missing (killed between
// them): the old one waits beside it under a fixed name. True when the prefix
// is there afterwards.
bool repair_prefix(const std::filesystem::path& prefix);

// Tests only: swap by the two renames even where the exchange works, and run
// `between` after the first of them.
struct SwapFallbackForTests {
  bool force = false;
  std::function<void()> between;
};
extern SwapFallbackForTests swap_fallback_for_tests;

}  // namespace updates
