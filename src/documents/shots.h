#pragma once
// Pictures of the carrier tabs: taking them, the status shots, and the shots
// folder's names and files.

#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace documents {

// The picture of the active carrier's active tab (the dock's visibility is
// not consulted), PNG or JPEG, or an error text: "no carrier webview",
// "snapshot timed out" (no answer within 8 s), the engine's own text. Worker
// threads only.
fw::Result<std::string> snapshot_carrier(fw::App& app, fw::ImageFormat format);
// The same of the webview with this label (the tab that asked).
fw::Result<std::string> snapshot_tab(fw::App& app, const std::string& label,
                                     fw::ImageFormat format);

// After a status report of the fill scripts (its `payload`): a running or
// submit-gate report that names a screen other than the last one pictured
// leaves a screenshot in the evidence folder's shots folder 1.4 s later.
// Answers at once.
void maybe_shot_on_status(fw::App& app, const fw::Json& payload);

// The label as a file-name word: of its first 80 characters, ASCII letters
// (lower-cased) and digits kept, every run of anything else one "-", no "-"
// at either end, at most 60 characters.
std::string shot_slug(std::string_view label);

// The generated name of a screenshot: milliseconds, the sequence number in
// at least three digits, the slug, ".png".
std::string shot_file_name(std::uint64_t ms, std::uint32_t seq, std::string_view label);

// The evidence folder's shots folder, made when missing (mode 0700) and
// refused when it is a link or not ours.
fw::Result<std::filesystem::path> shots_folder();

// Whether `path` lies inside `shots` (lexically, after normalising) and no
// part of it below `shots` is a link.
bool inside_shots(const std::filesystem::path& shots, const std::filesystem::path& path);

}  // namespace documents
