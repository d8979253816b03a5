#pragma once
// Downloads of the dock's carrier tabs: named (file_names.h), saved into the
// user's Downloads folder under a name reserved for them, shown in the
// carrier's `doc` tab when they are a PDF or an image, and announced to the
// cockpit with `zav-dock-download`. An armed F&G signed copy is posted to
// the shelf first (signed_copy.h).

#include "framework/platform.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace documents {

// The user's Downloads folder (base::downloads_folder: the XDG download
// folder, else $HOME/Downloads; the account's home when HOME is unset or
// empty), made (mode 0700) when missing; none when there is no such folder.
std::optional<std::filesystem::path> dock_downloads_folder();

// Whether a saved file may be shown in a `doc` tab: a PDF or a PNG, JPEG,
// GIF or WebP image, judged by its first bytes. Anything else (a page, a
// script, an archive) is saved and announced, never opened.
bool shows_in_doc_tab(std::string_view head);

// The finished-download worker's body: the signed-copy test and post, the
// `doc`-tab job, and the event. Runs on the blocking pool.
void dock_download_finished(const std::shared_ptr<fw::App>& app, const std::filesystem::path& path,
                            const std::string& carrier);

}  // namespace documents
