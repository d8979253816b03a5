#include "updates/swap.h"

#include "updates/unpack.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace updates {

namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::strerror(errno); }

// Owns a staging folder and removes it, whatever it holds, when dropped.
struct Staging {
  fs::path dir;
  ~Staging() {
    if (dir.empty()) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::string staging_stem(const fs::path& prefix) { return "." + prefix.filename().string() + ".staging-"; }

// Staging folders of an install that was killed half-way.
void remove_stale_staging(const fs::path& prefix) {
  std::error_code ec;
  const std::string stem = staging_stem(prefix);
  for (const auto& entry : fs::directory_iterator(prefix.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    struct stat st{};
    if (!name.starts_with(stem) || ::lstat(entry.path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) fs::remove_all(entry.path(), ec);
  }
}

fw::Status check_staged(const fs::path& tree) {
  struct stat st{};
  const fs::path exe = tree / kExecutableInPrefix;
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return fw::err(std::string("the archive holds no ") + kExecutableInPrefix);
  return {};
}

fw::Status exchange(const fs::path& staged, const fs::path& prefix) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, prefix.c_str(), RENAME_EXCHANGE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS)
    return fw::err("cannot swap in the new version: " + errno_text());
  // A file system without the exchange: two renames, the old one put back
  // when the second fails.
  const fs::path old = staged.parent_path() / "old";
  if (::rename(prefix.c_str(), old.c_str()) != 0) return fw::err("cannot move the old version aside: " + errno_text());
  if (::rename(staged.c_str(), prefix.c_str()) != 0) {
    const std::string why = errno_text();
    (void)::rename(old.c_str(), prefix.c_str());
    return fw::err("cannot swap in the new version: " + why);
  }
  return {};
}

}  // namespace

const fs::path& executable_path() {
  static const fs::path path = [] {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
  }();
  return path;
}

fw::Result<fs::path> installed_prefix() {
  const fs::path& exe = executable_path();
  if (exe.empty()) return fw::err("the running executable's path is unknown");
  if (exe.parent_path().filename() != "bin")
    return fw::err("the running executable is not in an installed prefix: " + exe.string());
  return exe.parent_path().parent_path();
}

fw::Status replace_prefix(const fs::path& prefix, std::string_view archive) {
  std::error_code ec;
  const fs::path where = fs::canonical(prefix, ec);
  if (ec) return fw::err("the installed prefix cannot be found: " + ec.message());
  struct stat prefix_st{};
  if (::stat(where.c_str(), &prefix_st) != 0 || !S_ISDIR(prefix_st.st_mode))
    return fw::err("the installed prefix is not a folder: " + where.string());
  remove_stale_staging(where);

  std::string pattern = (where.parent_path() / (staging_stem(where) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fw::err("cannot make a staging folder: " + errno_text());
  Staging staging{pattern};
  const fs::path tree = staging.dir / "tree";
  if (::mkdir(tree.c_str(), 0700) != 0) return fw::err("cannot make a staging folder: " + errno_text());

  if (auto unpacked = unpack_archive(archive, tree); !unpacked) return unpacked;
  if (auto staged = check_staged(tree); !staged) return staged;
  // The new prefix keeps the old one's permissions.
  if (::chmod(tree.c_str(), prefix_st.st_mode & 07777) != 0) return fw::err("cannot set the prefix's mode: " + errno_text());
  return exchange(tree, where);
}

}  // namespace updates
