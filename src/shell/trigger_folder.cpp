#include "shell/trigger_folder.h"

#include "base/folders.h"
#include "framework/env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace shell {

namespace {

// A trigger is a short text; anything larger is not one of ours.
constexpr size_t kMaxTrigger = 16 * 1024 * 1024;

std::string mode_text(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

}  // namespace

std::filesystem::path TriggerFolder::default_path() {
  return base::temp_dir() / ("zav-triggers-" + std::to_string(::geteuid()));
}

fw::Result<TriggerFolder> TriggerFolder::open(const std::filesystem::path& path) {
  const std::string p = path.string();
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
    return fw::err("trigger folder " + p + ": " + std::strerror(errno));
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return fw::err("trigger folder " + p + " is not a plain folder");
    return fw::err("trigger folder " + p + ": " + std::strerror(errno));
  }
  TriggerFolder folder(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fw::err("trigger folder " + p + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fw::err("trigger folder " + p + " is not a plain folder");
  if (st.st_uid != ::geteuid()) return fw::err("trigger folder " + p + " belongs to another user");
  if ((st.st_mode & 077) != 0)
    return fw::err("trigger folder " + p + " is open to other users (mode " + mode_text(st.st_mode) + ")");
  return folder;
}

TriggerFolder::TriggerFolder(TriggerFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

TriggerFolder& TriggerFolder::operator=(TriggerFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

TriggerFolder::~TriggerFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> TriggerFolder::consume(const std::string& name) const {
  if (fd_ < 0 || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  // Non-blocking, so a FIFO planted under the name cannot hold the thread.
  int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      static_cast<size_t>(st.st_size) > kMaxTrigger) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > kMaxTrigger) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  if (!fw::valid_utf8(text)) return std::nullopt;
  // A failed delete is passed over: the text already read is acted on.
  (void)::unlinkat(fd_, name.c_str(), 0);
  return text;
}

}  // namespace shell
