#pragma once
// Replaces the installed prefix with a verified archive: unpacked into a
// private staging folder beside the prefix (same file system), checked,
// synced, then swapped in by one atomic exchange of the two names. A failure
// or a kill at any point leaves either the old prefix or the new one, whole.
// Where the file system has no exchange, the prefix becomes a link to a
// release folder beside it (`.<name>.release-XXXXXX`), and each swap renames
// a new link over it, as atomic as the exchange; only that first change from
// a real folder to a link leaves a moment without a prefix (see
// repair_prefix). Only a prefix of this program alone is replaced: it holds
// the list of the files its install put there, and nothing else.

#include "framework/result.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace updates {

// The running executable's path as the system gave it at the first call
// (later calls answer the same, also after a swap moved the file), taken
// through the prefix's link when it runs from a release folder; empty when
// it cannot be told.
const std::filesystem::path& executable_path();

// `exe` through its prefix's link when it lies in a release folder that
// the link beside it stands for (the system names the folder); else `exe`.
std::filesystem::path through_prefix_link(const std::filesystem::path& exe);

// The prefix the executable was installed into: the folder above its `bin`,
// or the link that stands for it.
fw::Result<std::filesystem::path> installed_prefix();

// What a staged prefix must hold to be started.
inline constexpr const char* kExecutableInPrefix = "bin/zav-desktop";
// The list of the files the install put into the prefix, one path relative
// to the prefix a line; every release archive carries its own.
inline constexpr const char* kFileListInPrefix = "share/zav-desktop/installed-files";

// Whether `tree` holds its file list and nothing that is not on it (folders
// count when a listed path lies in them); the error names what is off.
fw::Status check_file_list(const std::filesystem::path& tree);

// Unpacks `archive` (already verified) and swaps it in for `prefix` (a
// folder, or the link to its release folder).
fw::Status replace_prefix(const std::filesystem::path& prefix, std::string_view archive);

// Puts back a prefix that the change from a folder to a link left missing
// (killed between its two renames): the old one waits beside it under a
// fixed name. Also clears what a killed swap left beside it. True when the
// prefix is there afterwards.
bool repair_prefix(const std::filesystem::path& prefix);

// Tests only: swap without the exchange even where it works; `at_step` runs
// after each change of a name ("staged": the new tree is synced, "released":
// it moved to its release folder, "linked": the new link is made, "aside":
// the old folder moved aside, "swapped": the new version is at the prefix,
// "cleared": the old one is gone) with the path that changed; `on_sync`
// runs after each path synced.
struct SwapForTests {
  bool force_fallback = false;
  std::function<void(std::string_view step, const std::filesystem::path&)> at_step;
  std::function<void(const std::filesystem::path&)> on_sync;
};
extern SwapForTests swap_for_tests;

}  // namespace updates
