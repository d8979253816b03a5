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
#include <set>
#include <string>
#include <string_view>

namespace updates {

struct UnpackLimits {
  std::uint64_t max_total_bytes = 2ull * 1024 * 1024 * 1024;
  std::uint64_t max_entries = 100'000;
};

// The rules for the entries of one archive, in order. A link is resolved
// against the links already seen: no entry goes through a link, no link's
// target passes through another link, and no link is made where an earlier
// entry or target went through a folder, so no installed link leaves the
// prefix whatever the order.
class EntryRules {
 public:
  // Why the entry is refused, or none; `path` is its name as stored, `link`
  // its symbolic link target (empty for other kinds).
  std::optional<std::string> refuse(std::string_view path, bool is_symlink, std::string_view link);

 private:
  std::set<std::string> links_;   // the links accepted so far
  std::set<std::string> passed_;  // folders an entry or a link target went through
};

// The rules for one entry alone.
std::optional<std::string> refuse_entry(std::string_view path, bool is_symlink,
                                        std::string_view link);

// `dest` must exist, be empty and contain no symbolic link in its path.
fw::Status unpack_archive(std::string_view archive, const std::filesystem::path& dest,
                          const UnpackLimits& limits = {});

}  // namespace updates
