#include "documents/file_names.h"
#include "documents/services.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace documents {

namespace fs = std::filesystem;

namespace {

// Numbers go on past 999: handing back a name that exists would overwrite
// that file. The bound only keeps a folder full of numbered names finite.
constexpr std::uint64_t kLastNumber = 100'000;
constexpr std::size_t kLongestExtension = 32;

enum class Claim { Made, Taken, Failed };

// Creates the file afresh. An existing entry of any kind, a dangling link
// included, is taken: O_EXCL never follows a link.
Claim claim(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return Claim::Made;
  }
  return errno == EEXIST ? Claim::Taken : Claim::Failed;
}

}  // namespace

fs::path unique_in(const fs::path& folder, const std::string& wanted) {
  const std::string name = clean_file_name(wanted);
  auto dot = name.rfind('.');
  if (dot == 0) dot = std::string::npos;
  // A very long "extension" is part of the name: cutting the name must not
  // cut the number away.
  if (dot != std::string::npos && name.size() - dot > kLongestExtension) dot = std::string::npos;
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  for (std::uint64_t i = 1; i <= kLastNumber; ++i) {
    const std::string numbered =
        i == 1 ? fit_file_name(stem, ext, kMaxDownloadNameBytes)
               : fit_file_name(stem, " (" + std::to_string(i) + ")" + ext, kMaxDownloadNameBytes);
    fs::path candidate = folder / numbered;
    switch (claim(candidate)) {
      case Claim::Made:
        return candidate;
      case Claim::Taken:
        continue;
      case Claim::Failed:
        return {};
    }
  }
  return {};
}

}  // namespace documents
