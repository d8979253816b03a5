#include "shell/trigger_folder.h"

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
constexpr size_t kMaxTrigger = size_t{16} * 1024 * 1024;

}  // namespace

std::filesystem::path TriggerFolder::default_path() {
  return base::per_user_temp_dir("zav-triggers");
}

fw::Result<TriggerFolder> TriggerFolder::open(const std::filesystem::path& path) {
  auto folder = base::PrivateFolder::open(path, "trigger folder");
  if (!folder) return fw::err(folder.error());
  return TriggerFolder(std::move(*folder));
}

std::optional<std::string> TriggerFolder::consume(const std::string& name) const {
  const int dir_fd = folder_.fd();
  if (dir_fd < 0 || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  // Non-blocking, so a FIFO planted under the name cannot hold the thread.
  int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
  (void)::unlinkat(dir_fd, name.c_str(), 0);
  return text;
}

}  // namespace shell
