#include "framework/download_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>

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

// GIO's name for the temporary file of a replace: ".goutputstream-" and the
// six letters or digits g_mkstemp fills in.
bool is_gio_temp_name(std::string_view name) {
  constexpr std::string_view head = ".goutputstream-";
  return name.size() == head.size() + 6 && name.starts_with(head) &&
         std::all_of(name.begin() + head.size(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool not_before(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// WebKit replaces the reserved destination through GIO, which writes an
// existing file's replacement to a temporary file beside it and renames it
// over the file at close; a network process that dies before the close
// leaves it. Only while the reservation is still there (the rename replaces
// it) is such a file this download's: an empty regular file of ours, with
// the reservation's mode (GIO copies it), made since the reservation.
std::vector<fs::path> gio_temps_of(const fs::path& destination, const struct stat& reserved) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::directory_iterator it(destination.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (!is_gio_temp_name(p.filename().native())) continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_size != 0 || st.st_uid != reserved.st_uid || st.st_mode != reserved.st_mode ||
        !not_before(st.st_mtim, reserved.st_mtim))
      continue;
    found.push_back(p);
  }
  return found;
}

}  // namespace

std::vector<fs::path> remove_unfinished_download(const fs::path& destination) {
  std::vector<fs::path> removed;
  if (!destination.is_absolute() || !destination.has_filename()) return removed;
  fs::path working = destination;
  working += kWorkingSuffix;
  const bool unfinished = plain_size(working) >= 0;
  if (unfinished && ::unlink(working.c_str()) == 0) removed.push_back(working);
  struct stat dest {};
  const bool plain = ::lstat(destination.c_str(), &dest) == 0 && S_ISREG(dest.st_mode);
  if (plain && (dest.st_size == 0 || unfinished)) {
    // Looked for before the reservation goes: it ties them to this download.
    const auto temps =
        dest.st_uid == ::geteuid() ? gio_temps_of(destination, dest) : std::vector<fs::path>{};
    if (::unlink(destination.c_str()) == 0) removed.push_back(destination);
    for (const auto& t : temps)
      if (::unlink(t.c_str()) == 0) removed.push_back(t);
  }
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
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool whole = ::fchmod(fd, 0600) == 0;
  for (std::size_t off = 0; whole && off < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      whole = false;
    else
      off += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!whole || ::rename(part.c_str(), file_.c_str()) != 0) (void)::unlink(part.c_str());
}

}  // namespace fw
