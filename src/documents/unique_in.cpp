#include "documents/services.h"

#include <cstdint>

namespace documents {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kLastNumber = 1'000'000;

// A path exists unless the file system says there is nothing there: a
// dangling link or an entry it cannot report on counts as taken, so the
// download never goes through a link or over a file.
fs::file_type type_of(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type();
}
bool taken(const fs::path& p) { return type_of(p) != fs::file_type::not_found; }

}  // namespace

fs::path unique_in(const fs::path& folder, const std::string& name) {
  fs::path first = folder / name;
  const auto first_type = type_of(first);
  // A folder that cannot be looked into has no name to offer.
  if (first_type == fs::file_type::not_found || first_type == fs::file_type::none) return first;
  auto dot = name.rfind('.');
  if (dot == 0) dot = std::string::npos;
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  // Past 999 the count goes on: handing back a name that exists would
  // overwrite that file.
  for (std::uint64_t i = 2; i <= kLastNumber; ++i) {
    fs::path candidate = folder / (stem + " (" + std::to_string(i) + ")" + ext);
    if (!taken(candidate)) return candidate;
  }
  return first;
}

}  // namespace documents
