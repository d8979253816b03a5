#include "framework/download_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fw {
namespace fs = std::filesystem;

namespace {

// Far more than any run has under way; a larger file is not ours.
constexpr std::size_t kRecordLimit = std::size_t{1} << 20;

// The size of a regular file at `path` (never through a link), or -1.
off_t plain_size(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// Paths end with a NUL: no path holds one, every other byte may be in one.
std::vector<std::string> read_record(const fs::path& file) {
  std::vector<std::string> out;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  std::string bytes;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::size_t>(st.st_size) <= kRecordLimit) {
    char buf[8192];
    ssize_t got = 0;
    while ((got = ::read(fd, buf, sizeof buf)) > 0 && bytes.size() <= kRecordLimit)
      bytes.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  std::size_t at = 0;
  for (std::size_t end; (end = bytes.find('\0', at)) != std::string::npos; at = end + 1)
    out.push_back(bytes.substr(at, end - at));
  return out;
}

// Makes the missing folders of `dir`, each with mode 0700.
void make_private_dirs(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

std::vector<fs::path> remove_unfinished_download(const fs::path& destination) {
  std::vector<fs::path> removed;
  if (!destination.is_absolute() || !destination.has_filename()) return removed;
  fs::path working = destination;
  working += kWorkingSuffix;
  const bool unfinished = plain_size(working) >= 0;
  if (unfinished && ::unlink(working.c_str()) == 0) removed.push_back(working);
  const off_t size = plain_size(destination);
  if (size == 0 || (size > 0 && unfinished))
    if (::unlink(destination.c_str()) == 0) removed.push_back(destination);
  return removed;
}

void DownloadRecord::add(const std::string& destination) {
  if (file_.empty()) return;
  destinations_.push_back(destination);
  write();
}

void DownloadRecord::remove(const std::string& destination) {
  if (file_.empty()) return;
  auto it = std::find(destinations_.begin(), destinations_.end(), destination);
  if (it == destinations_.end()) return;
  destinations_.erase(it);
  write();
}

std::vector<fs::path> DownloadRecord::sweep() {
  std::vector<fs::path> removed;
  if (file_.empty()) return removed;
  for (const auto& d : read_record(file_)) {
    auto gone = remove_unfinished_download(d);
    removed.insert(removed.end(), gone.begin(), gone.end());
  }
  (void)::unlink(file_.c_str());
  destinations_.clear();
  return removed;
}

void DownloadRecord::write() const {
  if (destinations_.empty()) {
    (void)::unlink(file_.c_str());
    return;
  }
  std::string bytes;
  for (const auto& d : destinations_) {
    bytes += d;
    bytes.push_back('\0');
  }
  make_private_dirs(file_.parent_path());
  fs::path part = file_;
  part += ".part";
  const int fd =
      ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool whole = ::fchmod(fd, 0600) == 0;
  for (std::size_t off = 0; whole && off < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) whole = false;
    else off += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!whole || ::rename(part.c_str(), file_.c_str()) != 0) (void)::unlink(part.c_str());
}

}  // namespace fw
