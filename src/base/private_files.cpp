/*
 * Opens, reads, writes and replaces the user's files so that links and special files are refused
 * and new files start with mode 0600. Path-based file operations go through one opener that checks
 * the descriptor it got, not the name, and reports refusals through errno, which callers must read
 * before another call changes it. In the temporary folder, a checked PrivateFolder comes first and
 * files are then created relative to its descriptor; a TempCleanup owns each such file and deletes
 * it by path.
 */
#include "base/private_files.h"

#include "base/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace base {
namespace fs = std::filesystem;

namespace {

// The shell never changes its user, so the id is asked once: the event log
// checks it on every record, and a system call is dear on some machines.
uid_t own_uid() {
  static const uid_t uid = ::geteuid();
  return uid;
}

std::string mode_text(mode_t mode) {
  // The mask leaves at most four octal digits, so the text and its end mark fit: mode 0750 gives
  // "0750".
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// A write may take only part of the bytes, so the loop goes on from where the last one stopped.
bool write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Opens without blocking and keeps the descriptor only for a regular file:
// O_NONBLOCK lets the open of a FIFO return at once (or fail, ENXIO, with no
// reader), where it would wait for a peer that never comes.
int open_plain(int dir_fd, const fs::path& name, int flags, mode_t mode = 0) {
  const int fd = ::openat(dir_fd, name.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int why = errno;
    ::close(fd);
    // Set after close, which may change errno. EINVAL is how read_private and write_private
    // recognise something that is not a regular file.
    errno = S_ISREG(st.st_mode) ? why : EINVAL;
    return -1;
  }
  return fd;
}

// Our own file only: one another user planted is left as it is.
void narrow_if_ours(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == own_uid() &&
      (st.st_mode & 077) != 0)
    (void)::fchmod(fd, 0600);
}

}  // namespace

bool make_private_dirs(const fs::path& dir) noexcept {
  try {
    if (dir.empty()) return false;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return true;
    // The missing folders, innermost last.
    std::vector<fs::path> missing;
    for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
      // symlink_status does not follow links, so even a dangling link counts as present and ends
      // the walk. With only /a there, /a/b/c collects c, then b, and the loop below makes b first.
      if (fs::exists(fs::symlink_status(p, ec))) break;
      missing.push_back(p);
      // The root is its own parent; without this stop the walk would never end.
      if (p == p.parent_path()) break;
    }
    // EEXIST is accepted because another process may make the same folder meanwhile; the last
    // check confirms that the result is a folder.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
      if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return false;
    return fs::is_directory(dir, ec);
  } catch (...) {
    return false;
  }
}

PrivateRead read_private(const fs::path& file, std::size_t limit) noexcept {
  PrivateRead out;
  try {
    const int fd = open_plain(AT_FDCWD, file, O_RDONLY);
    if (fd < 0) {
      // O_NOFOLLOW makes the open of a link fail with ELOOP.
      out.status = errno == ENOENT                     ? PrivateRead::Status::Missing
                   : errno == ELOOP || errno == EINVAL ? PrivateRead::Status::NotPlain
                                                       : PrivateRead::Status::Failed;
      return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) > limit) {
      ::close(fd);
      out.status = PrivateRead::Status::TooLarge;
      return out;
    }
    // One byte past the bound tells a file that grew since the fstat.
    out.bytes.resize(limit + 1);
    std::size_t got = 0;
    bool failed = false;
    while (got < out.bytes.size()) {
      const ssize_t n = ::read(fd, out.bytes.data() + got, out.bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      // Zero bytes mean the end of the file, a negative count an error.
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    out.bytes.resize(std::min(got, limit));
    // With a limit of 10, an 11th byte makes got 11 and the file TooLarge; exactly 10 is Read.
    out.status = failed        ? PrivateRead::Status::Failed
                 : got > limit ? PrivateRead::Status::TooLarge
                               : PrivateRead::Status::Read;
    if (out.status != PrivateRead::Status::Read) out.bytes.clear();
  } catch (...) {
    // An exception, such as running out of memory for the buffer, becomes Failed with no bytes.
    out = PrivateRead{};
  }
  return out;
}

int open_private_append(int dir_fd, const fs::path& name) noexcept {
  const int fd = open_plain(dir_fd, name, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd >= 0) narrow_if_ours(fd);
  return fd;
}

bool append_record(int fd, std::string_view record) noexcept {
  if (record.empty()) return true;
  ssize_t n;
  do {
    n = ::write(fd, record.data(), record.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(record.size())) return true;
  if (n > 0) {
    // O_APPEND left the offset at the end of what was written: cut the file
    // back to where this record began.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    // If 20 bytes of a 50-byte record reached a 100-byte file, end is 120 and the file is cut back
    // to 100.
    if (end >= n) (void)::ftruncate(fd, end - n);
  }
  return false;
}

bool append_private(const fs::path& file, std::string_view bytes) noexcept {
  const int fd = open_private_append(AT_FDCWD, file);
  if (fd < 0) return false;
  const bool ok = append_record(fd, bytes);
  // close stands first so that it runs even when the append failed; its own failure also counts.
  return ::close(fd) == 0 && ok;
}

bool replace_private(const fs::path& file, std::string_view bytes) noexcept {
  try {
    // The part file lies beside its target, so the rename stays within one folder and can replace
    // it in one step.
    const fs::path part = file.string() + ".part";
    const int fd = open_plain(AT_FDCWD, part, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    // The mode given to open applies only to a new file; a part file left from before may have a
    // wider one.
    narrow_if_ours(fd);
    const bool written = write_all(fd, bytes);
    const bool closed = ::close(fd) == 0;
    std::error_code ec;
    // The rename waits for a complete write and close, so a failure before it leaves the old file
    // untouched.
    if (written && closed) fs::rename(part, file, ec);
    if (!written || !closed || ec) {
      fs::remove(part, ec);
      return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

fw::Result<void> write_private(const fs::path& file, std::string_view bytes) {
  const int fd = open_plain(AT_FDCWD, file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return fw::err(errno == EINVAL ? "not a regular file" : std::strerror(errno));
  // A file that was there before keeps no wider mode than ours.
  if (::fchmod(fd, 0600) != 0 || !write_all(fd, bytes)) {
    // Copied before close can change errno.
    const std::string why = std::strerror(errno);
    ::close(fd);
    return fw::err(why);
  }
  if (::close(fd) != 0) return fw::err(std::strerror(errno));
  return {};
}

fs::path per_user_temp_dir(std::string_view name) {
  return temp_dir() / (std::string(name) + "-" + std::to_string(own_uid()));
}

fw::Result<fs::path> ready_evidence_dir() {
  const fs::path dir = evidence_dir();
  // The folder object is dropped on return, closing its descriptor; the caller gets only the path.
  if (same_components(dir, temp_evidence_dir())) {
    auto folder = PrivateFolder::open(dir, "evidence folder");
    if (!folder) return fw::err(folder.error());
    return dir;
  }
  if (!make_private_dirs(dir))
    return fw::err("the evidence folder " + dir.string() + " cannot be made");
  return dir;
}

fw::Result<PrivateFolder> PrivateFolder::open(const fs::path& path, std::string_view what) {
  const std::string p = path.string();
  const std::string named = std::string(what) + " " + p;
  // Makes one level only, so the parent must already exist. A folder already there passes on to
  // the checks below.
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
    return fw::err(named + ": " + std::strerror(errno));
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return fw::err(named + " is not a plain folder");
    return fw::err(named + ": " + std::strerror(errno));
  }
  // From here the object owns the descriptor, so each refusal below closes it on return.
  PrivateFolder folder(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fw::err(named + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fw::err(named + " is not a plain folder");
  if (st.st_uid != own_uid()) return fw::err(named + " belongs to another user");
  // Any group or other bit refuses the folder: 0750 leaves 050, while 0700 leaves 0. The mode is
  // not narrowed here.
  if ((st.st_mode & 077) != 0)
    return fw::err(named + " is open to other users (mode " + mode_text(st.st_mode) + ")");
  return folder;
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  // -1 marks the source as empty, so its destructor does not close the descriptor now owned here.
  other.fd_ = -1;
}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
  // Moving onto itself would otherwise close the descriptor it is to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

PrivateFolder::~PrivateFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::atomic<std::uint64_t> COOKIE_CFG_SEQ{0};

TempCleanup::~TempCleanup() {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

fw::Result<std::unique_ptr<TempCleanup>> private_temp_file(std::string_view prefix,
                                                           std::string_view content) {
  // A folder of our own under the temporary folder: nobody else can place a
  // link or a file where ours will be.
  auto folder = PrivateFolder::open(per_user_temp_dir("zav"), "private temporary folder");
  if (!folder) return fw::err(folder.error());
  // fetch_add gives concurrent callers different numbers. Prefix "cfg" in process 41 yields
  // "cfg-41-0" for number 0.
  const std::uint64_t n = COOKIE_CFG_SEQ.fetch_add(1);
  const std::string name =
      std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(n);
  const auto path = folder->path() / name;
  // O_EXCL fails when the name exists, so a file left by an earlier process with the same id is
  // never reused.
  int fd = ::openat(folder->fd(), name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fw::err(std::strerror(errno));
  // Made before the first write, so that every later error return also removes the unfinished
  // file.
  auto guard = std::make_unique<TempCleanup>(path);
  std::size_t off = 0;
  while (off < content.size()) {
    ssize_t w = ::write(fd, content.data() + off, content.size() - off);
    if (w < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, since retrying it could loop forever.
    if (w <= 0) {
      std::string why = std::strerror(errno);
      ::close(fd);
      return fw::err(why);
    }
    off += static_cast<std::size_t>(w);
  }
  if (::close(fd) != 0) return fw::err(std::strerror(errno));
  return guard;
}

}  // namespace base
