#include "framework/download_record.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <string_view>

namespace fw {
namespace fs = std::filesystem;

namespace {

// Far more than any run has under way; a larger file is not ours.
constexpr std::size_t kRecordLimit = std::size_t{1} << 20;

// Whether `name` in the folder open at `dir` is a file we may take as ours:
// a regular file (never a link) of this user's, with no other name.
bool own_plain_at(int dir, const char* name, struct stat& st) {
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == ::geteuid() && st.st_nlink == 1;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
std::vector<std::string> gio_temps_of(int dir, const struct stat& reserved) {
  std::vector<std::string> found;
  const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return found;
  DIR* entries = ::fdopendir(listing);
  if (entries == nullptr) {
    ::close(listing);
    return found;
  }
  while (const dirent* e = ::readdir(entries)) {
    if (!is_gio_temp_name(e->d_name)) continue;
    struct stat st {};
    if (!own_plain_at(dir, e->d_name, st) || st.st_size != 0 || st.st_mode != reserved.st_mode ||
        !not_before(st.st_mtim, reserved.st_mtim))
      continue;
    found.emplace_back(e->d_name);
  }
  ::closedir(entries);
  return found;
}

// The leftovers of an unfinished download to `name` in `folder`, open at
// `dir`. Nothing goes unless `name` is still the reservation.
std::vector<fs::path> remove_unfinished_at(int dir, const fs::path& folder,
                                           const std::string& name) {
  std::vector<fs::path> removed;
  struct stat reserved {};
  if (!own_plain_at(dir, name.c_str(), reserved) || reserved.st_size != 0) return removed;
  // Looked for before the reservation goes: it ties them to this download.
  const auto temps = gio_temps_of(dir, reserved);
  const std::string working = name + kWorkingSuffix;
  struct stat st {};
  if (own_plain_at(dir, working.c_str(), st) && ::unlinkat(dir, working.c_str(), 0) == 0)
    removed.push_back(folder / working);
  // Judged again just before it goes: still the same empty file.
  if (own_plain_at(dir, name.c_str(), st) && same_file(st, reserved) && st.st_size == 0 &&
      ::unlinkat(dir, name.c_str(), 0) == 0)
    removed.push_back(folder / name);
  for (const auto& t : temps)
    if (::unlinkat(dir, t.c_str(), 0) == 0) removed.push_back(folder / t);
  return removed;
}

// A plain file name: what a reservation is called inside its folder.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// `p` without "." or ".." anywhere and without a trailing separator.
std::optional<fs::path> plain_absolute(const fs::path& p) {
  if (!p.is_absolute()) return std::nullopt;
  for (const auto& part : p)
    if (part == "." || part == "..") return std::nullopt;
  fs::path out = p.lexically_normal();
  if (!out.has_filename()) out = out.parent_path();
  return out;
}

}  // namespace

std::vector<fs::path> remove_unfinished_download(const fs::path& destination) {
  const std::string name = destination.filename().string();
  if (!destination.is_absolute() || !plain_name(name)) return {};
  const fs::path folder = destination.parent_path();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return {};
  auto removed = remove_unfinished_at(dir, folder, name);
  ::close(dir);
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

std::vector<fs::path> DownloadRecord::sweep(const std::vector<fs::path>& folders) {
  std::vector<fs::path> removed;
  if (file_.empty()) return removed;
  struct Open {
    fs::path path;
    int fd = -2;  // -2: not opened yet; -1: cannot be
  };
  std::vector<Open> open;
  for (const auto& f : folders)
    if (auto plain = plain_absolute(f)) open.push_back({*plain});
  for (const auto& d : read_record(file_)) {
    const auto dest = plain_absolute(fs::path(d));
    if (!fs::path(d).has_filename() || !dest || !plain_name(dest->filename().string())) continue;
    const fs::path parent = dest->parent_path();
    for (auto& o : open) {
      if (o.path != parent) continue;
      if (o.fd == -2) o.fd = ::open(o.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (o.fd < 0) break;
      auto gone = remove_unfinished_at(o.fd, o.path, dest->filename().string());
      removed.insert(removed.end(), gone.begin(), gone.end());
      break;
    }
  }
  for (const auto& o : open)
    if (o.fd >= 0) ::close(o.fd);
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
