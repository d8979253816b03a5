#pragma once
// Pictures of the active carrier tab: the shots folder's names and files.

#include "framework/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace documents {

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
