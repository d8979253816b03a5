#pragma once
// The cockpit webview's own new-window and download handlers: the cockpit
// never opens a window of its own, and its downloads land in the user's
// Downloads folder under a name that overwrites nothing.

#include "framework/platform.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace shell {

inline constexpr const char* kDefaultDownloadName = "zav-download";

// Refuses every request; https and mailto addresses go to the system's
// handler first.
fw::NewWindowDecision cockpit_new_window(fw::App& app, fw::Webview& opener,
                                         const fw::NewWindowRequest& request);

// Lets every download go on, into the Downloads folder when there is one,
// and tells the pages the outcome through `zav-download`.
fw::DownloadHandler cockpit_download_handler(std::weak_ptr<fw::App> app);

// The user's Downloads folder: XDG_DOWNLOAD_DIR of the user-dirs file, else
// HOME/Downloads; none without a home folder.
std::optional<std::filesystem::path> downloads_dir();

// The file name a download is saved under: the last component of what the
// webview proposed when that is usable text, else "zav-download".
std::string download_file_name(const std::string& proposed);

}  // namespace shell
