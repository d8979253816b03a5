#pragma once
// The shell's two local folders: the application data folder (small state
// files that survive restarts) and the evidence folder (the event log and the
// `shots` and `fgread2` sub-folders). Both are chosen afresh on every call
// from the environment and the file system; nothing here creates a folder.

#include "base/identity.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace base {

inline constexpr const char* kEvidenceBesideApp = "evidence";
// The evidence folder in the temporary folder is this name + "-" + the
// user id: one private folder per user.
inline constexpr const char* kEvidenceInTemp = "zav-evidence";

// The application data folder, or none when neither an override nor a home
// (or XDG data) folder gives one. Callers that get none skip their file.
std::optional<std::filesystem::path> app_data_dir();

// The evidence folder; there is always one. A folder beside the application
// counts only when it belongs to this user and others cannot write to it.
std::filesystem::path evidence_dir();

// evidence_dir with the running executable's path given (none when it cannot
// be read), so the "folder beside the application" rule can be exercised.
std::filesystem::path evidence_dir_for(const std::optional<std::filesystem::path>& exe);

// The evidence folder's place in the temporary folder, for this user.
std::filesystem::path temp_evidence_dir();

// The per-user log folder of the product (XDG state folder) for `home`. The
// event log rotates and prunes only when the evidence folder is this folder.
std::filesystem::path mac_log_dir(const std::filesystem::path& home);

// The user's Downloads folder for `home`, as `xdg-user-dir DOWNLOAD` reads
// it: XDG_DOWNLOAD_DIR of the user-dirs file ("$HOME/..." or an absolute
// path), else home/Downloads. Nothing is created here.
std::optional<std::filesystem::path> downloads_folder(const std::filesystem::path& home);

// The folder `name` (XDG_DOWNLOAD_DIR, ...) of a user-dirs file's `text`, its
// shell escapes undone, "$HOME" read as `home`; none when it is not set, is
// switched off ("$HOME") or is neither below the home nor absolute.
std::optional<std::filesystem::path> user_dir_in(std::string_view text, std::string_view name,
                                                 const std::string& home);

// TMPDIR when set, otherwise /tmp.
std::filesystem::path temp_dir();

// The path of the running executable as the kernel reports it, or none.
std::optional<std::filesystem::path> self_exe_path();

// True when both paths have the same components: repeated or trailing
// separators and "." components (other than a leading one) do not count.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace base
