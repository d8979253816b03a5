#pragma once
// Unpacks a verified update archive (.tar.gz of the installed prefix, entries
// relative to it) into an empty staging folder. Only regular files, folders
// and symbolic links that stay inside are accepted: an absolute path, a ".."
// component, a link that leads out, a hard link or a device, FIFO or socket
// refuses the whole archive.

#include "framework/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace updates {

struct UnpackLimits {
  std::uint64_t max_total_bytes = 2ull * 1024 * 1024 * 1024;
  std::uint64_t max_entries = 100'000;
};

// Why an entry is refused, or none; `path` is the entry's name as stored,
// `link` its symbolic link target (empty for other kinds).
std::optional<std::string> refuse_entry(std::string_view path, bool is_symlink, std::string_view link);

// `dest` must exist, be empty and contain no symbolic link in its path.
fw::Status unpack_archive(std::string_view archive, const std::filesystem::path& dest,
                          const UnpackLimits& limits = {});

}  // namespace updates
