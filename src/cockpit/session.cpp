// The process-wide session state of the link and the temporary files of
// curl runs.
#include "cockpit/services.h"

#include "base/folders.h"
#include "base/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cockpit {

base::Guarded<std::string> SESSION_COOKIE;
std::atomic<std::uint64_t> COOKIE_CFG_SEQ{0};

std::optional<std::string> session_cookie() {
  std::string v = SESSION_COOKIE.copy();
  if (v.empty()) return std::nullopt;
  return v;
}

TempCleanup::~TempCleanup() {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
}

fw::Result<std::unique_ptr<TempCleanup>> private_temp_file(std::string_view prefix, std::string_view content) {
  // A folder of our own under the temporary folder: nobody else can place a
  // link or a file where ours will be.
  auto folder =
      base::PrivateFolder::open(base::per_user_temp_dir("zav"), "private temporary folder");
  if (!folder) return fw::err(folder.error());
  const std::uint64_t n = COOKIE_CFG_SEQ.fetch_add(1);
  const std::string name =
      std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(n);
  const auto path = folder->path() / name;
  int fd = ::openat(folder->fd(), name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fw::err(std::strerror(errno));
  auto guard = std::make_unique<TempCleanup>(path);
  std::size_t off = 0;
  while (off < content.size()) {
    ssize_t w = ::write(fd, content.data() + off, content.size() - off);
    if (w < 0 && errno == EINTR) continue;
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

}  // namespace cockpit
