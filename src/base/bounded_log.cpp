#include "base/bounded_log.h"

#include "base/private_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace base {

namespace {

// A file moved by another writer between our open and our lock sends us to
// the new one; a writer that keeps losing that race gives its record up
// rather than wait for good.
constexpr int kTries = 16;

bool lock_exclusive(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

}  // namespace

std::string rotated_name(std::string_view name) { return std::string(name) + ".1"; }

int open_bounded_append(int dir_fd, const std::filesystem::path& name, std::uint64_t incoming,
                        std::uint64_t limit) noexcept {
  try {
    const std::string moved = rotated_name(name.native());
    for (int i = 0; i < kTries; ++i) {
      const int fd = open_private_append(dir_fd, name);
      if (fd < 0) return -1;
      struct stat held {
      }, named{};
      if (!lock_exclusive(fd) || ::fstat(fd, &held) != 0) {
        const int why = errno;
        ::close(fd);
        errno = why;
        return -1;
      }
      // Still the file of that name? Else someone moved it while we waited.
      if (::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
          named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
        ::close(fd);
        continue;
      }
      const auto size = static_cast<std::uint64_t>(held.st_size);
      // An empty file takes any record, however large: it is never moved
      // for a record that would not fit a fresh one either.
      if (size == 0 || (incoming <= limit && size <= limit - incoming)) return fd;
      if (::renameat(dir_fd, name.c_str(), dir_fd, moved.c_str()) != 0) {
        const int why = errno;
        ::close(fd);
        errno = why;
        return -1;
      }
      // Our lock goes with the moved file; the next open makes the new one.
      ::close(fd);
    }
    errno = EAGAIN;
    return -1;
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
}

bool append_bounded(const std::filesystem::path& file, std::string_view record,
                    std::uint64_t limit) noexcept {
  const int fd = open_bounded_append(AT_FDCWD, file, record.size(), limit);
  if (fd < 0) return false;
  const bool ok = append_record(fd, record);
  return ::close(fd) == 0 && ok;
}

}  // namespace base
