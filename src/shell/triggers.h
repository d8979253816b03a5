#pragma once
// The trigger-file watchers: another process of the same user steers the
// running shell by dropping small text files into the trigger folder
// (trigger_folder.h). The shot watcher has the active carrier's screenshot
// taken, the focus watcher opens a carrier or hides the dock, and the drive
// channel evaluates a script file in a chosen webview. Each file is read
// whole, deleted, then acted on.

#include "framework/clock.h"
#include "framework/platform.h"
#include "shell/trigger_folder.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

inline constexpr const char* kShotTrigger = "zav-carrier-shot";
inline constexpr const char* kFocusTrigger = "zav-carrier-focus";
inline constexpr auto kWatchInterval = std::chrono::milliseconds(400);
inline constexpr auto kDriveInterval = std::chrono::milliseconds(300);

// ---------------------------------------------------------------- shots

// Where a named screenshot may go: inside the evidence folder's `shots`
// (a relative name is taken inside it), never through a symbolic link.
// None for an empty text (the screenshot then chooses its own place).
fw::Result<std::optional<std::filesystem::path>> shot_destination(const std::string& trimmed);

// One poll of the shot watcher.
void poll_shot_trigger(fw::App& app, const TriggerFolder& folder);

// ---------------------------------------------------------------- focus

// Acts on one focus command (already trimmed).
void run_focus_command(fw::App& app, const std::string& command);
void poll_focus_trigger(fw::App& app, const TriggerFolder& folder);

// The text of a command as the debug line quotes it: in double quotes, with
// quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text);

// ---------------------------------------------------------------- drive

struct DriveEntry {
  std::string file;
  std::optional<std::string> label;  // none: the active carrier's portal, resolved per file
};

// The drive channel's files, in the order they are handled at each poll.
std::vector<DriveEntry> drive_entries();
// Handles one script for one entry; `channel` is the trigger file's path.
void run_drive_script(fw::App& app, const DriveEntry& entry, const std::string& script,
                      const std::filesystem::path& channel);
void poll_drive_channel(fw::App& app, const TriggerFolder& folder,
                        const std::vector<DriveEntry>& entries);

// ---------------------------------------------------------------- threads
// Each opens the trigger folder once; a folder that fails its checks is
// logged as "trigger-folder-refused" and the thread ends. Otherwise they run
// for the life of the application.

void run_shot_watcher(std::shared_ptr<fw::App> app, const fw::Clock& clock = fw::real_clock());
void run_focus_watcher(std::shared_ptr<fw::App> app, const fw::Clock& clock = fw::real_clock());
void run_drive_channel(std::shared_ptr<fw::App> app, const fw::Clock& clock = fw::real_clock());

}  // namespace shell
