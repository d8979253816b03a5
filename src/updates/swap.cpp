#include "updates/swap.h"

#include "updates/unpack.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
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

std::string old_aside_name(const fs::path& prefix) {
  return "." + prefix.filename().string() + ".swap-old";
}

// Syncs a file or folder; links and the like are covered by their folder's.
bool sync_path(const fs::path& path, bool folder) {
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Every file and folder of the new tree reaches the disk before its name
// does, so a power loss after the swap finds it whole.
fw::Status sync_tree(const fs::path& tree) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tree, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto st = it->symlink_status(ec);
    if (ec) break;
    if ((fs::is_regular_file(st) || fs::is_directory(st)) &&
        !sync_path(it->path(), fs::is_directory(st)))
      return fw::err("cannot sync the new version: " + errno_text());
  }
  if (ec) return fw::err("cannot sync the new version: " + ec.message());
  if (!sync_path(tree, true)) return fw::err("cannot sync the new version: " + errno_text());
  return {};
}

fw::Status check_staged(const fs::path& tree) {
  struct stat st{};
  const fs::path exe = tree / kExecutableInPrefix;
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return fw::err(std::string("the archive holds no ") + kExecutableInPrefix);
  // A release that could not itself be updated later is refused now.
  if (auto listed = check_file_list(tree); !listed)
    return fw::err("the archive is not a whole prefix: " + listed.error());
  return {};
}

fw::Status exchange(const fs::path& staged, const fs::path& prefix) {
  const fs::path parent = prefix.parent_path();
  if (!swap_fallback_for_tests.force) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, prefix.c_str(), RENAME_EXCHANGE) == 0) {
      sync_path(parent, true);
      return {};
    }
    if (errno != EINVAL && errno != ENOSYS)
      return fw::err("cannot swap in the new version: " + errno_text());
  }
  // A file system without the exchange: two renames. The old prefix waits
  // between them under a fixed name beside it, where the next install finds
  // it and puts it back when the second rename never came.
  const fs::path old = parent / old_aside_name(prefix);
  if (::rename(prefix.c_str(), old.c_str()) != 0)
    return fw::err("cannot move the old version aside: " + errno_text());
  sync_path(parent, true);
  if (swap_fallback_for_tests.between) swap_fallback_for_tests.between();
  if (::rename(staged.c_str(), prefix.c_str()) != 0) {
    const std::string why = errno_text();
    (void)::rename(old.c_str(), prefix.c_str());
    sync_path(parent, true);
    return fw::err("cannot swap in the new version: " + why);
  }
  sync_path(parent, true);
  std::error_code ec;
  fs::remove_all(old, ec);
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

SwapFallbackForTests swap_fallback_for_tests;

fw::Status check_file_list(const fs::path& tree) {
  std::ifstream in(tree / kFileListInPrefix, std::ios::binary);
  if (!in) return fw::err(tree.string() + " holds no list of its files");
  std::set<std::string> listed, folders;
  auto add_folders = [&folders](const fs::path& path) {
    for (fs::path up = path.parent_path(); !up.empty(); up = up.parent_path()) folders.insert(up.generic_string());
  };
  add_folders(kFileListInPrefix);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string path = fs::path(line).lexically_normal().generic_string();
    if (line.empty() || path == ".") continue;
    listed.insert(path);
    add_folders(path);
  }
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(tree, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(tree).generic_string();
    if (rel == kFileListInPrefix || listed.contains(rel)) continue;
    const auto st = it->symlink_status(ec);
    if (!ec && fs::is_directory(st) && folders.contains(rel)) continue;
    return fw::err(it->path().string() + " is not one of its files");
  }
  if (ec) return fw::err("cannot read " + tree.string() + ": " + ec.message());
  return {};
}

bool repair_prefix(const fs::path& prefix) {
  struct stat st {};
  if (::lstat(prefix.c_str(), &st) == 0) return true;
  const fs::path parent = prefix.parent_path().empty() ? fs::path(".") : prefix.parent_path();
  const fs::path old = parent / old_aside_name(prefix);
  if (::lstat(old.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
    return false;
  if (::rename(old.c_str(), prefix.c_str()) != 0) return false;
  sync_path(parent, true);
  remove_stale_staging(prefix);
  return true;
}

fw::Status replace_prefix(const fs::path& prefix, std::string_view archive) {
  repair_prefix(prefix);
  std::error_code ec;
  const fs::path where = fs::canonical(prefix, ec);
  if (ec) return fw::err("the installed prefix cannot be found: " + ec.message());
  struct stat prefix_st{};
  if (::stat(where.c_str(), &prefix_st) != 0 || !S_ISDIR(prefix_st.st_mode))
    return fw::err("the installed prefix is not a folder: " + where.string());
  // The swap replaces the whole folder: never one that other programs share.
  if (auto ours = check_file_list(where); !ours)
    return fw::err("the installed prefix is shared with other programs: " + ours.error());
  remove_stale_staging(where);
  fs::remove_all(where.parent_path() / old_aside_name(where), ec);

  std::string pattern = (where.parent_path() / (staging_stem(where) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fw::err("cannot make a staging folder: " + errno_text());
  Staging staging{pattern};
  const fs::path tree = staging.dir / "tree";
  if (::mkdir(tree.c_str(), 0700) != 0) return fw::err("cannot make a staging folder: " + errno_text());

  if (auto unpacked = unpack_archive(archive, tree); !unpacked) return unpacked;
  if (auto staged = check_staged(tree); !staged) return staged;
  // The new prefix keeps the old one's permissions.
  if (::chmod(tree.c_str(), prefix_st.st_mode & 07777) != 0)
    return fw::err("cannot set the prefix's mode: " + errno_text());
  if (auto synced = sync_tree(tree); !synced) return synced;
  return exchange(tree, where);
}

}  // namespace updates
