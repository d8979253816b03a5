#include "updates/swap.h"

#include "updates/unpack.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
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

void step(std::string_view name, const fs::path& path) {
  if (swap_for_tests.at_step) swap_for_tests.at_step(name, path);
}

std::string staging_stem(const fs::path& prefix) {
  return "." + prefix.filename().string() + ".staging-";
}
std::string release_stem(const fs::path& prefix) {
  return "." + prefix.filename().string() + ".release-";
}

std::string old_aside_name(const fs::path& prefix) {
  return "." + prefix.filename().string() + ".swap-old";
}

// The release folder that `prefix` stands for when it is a link made by a
// swap: a plain name beside it. Any other link is followed as before.
std::optional<std::string> release_named_by(const fs::path& prefix) {
  struct stat st {};
  if (::lstat(prefix.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  std::error_code ec;
  const std::string target = fs::read_symlink(prefix, ec).string();
  const std::string stem = release_stem(prefix);
  if (ec || target.size() <= stem.size() || !target.starts_with(stem) ||
      target.find('/') != std::string::npos)
    return std::nullopt;
  return target;
}

// What a killed install left beside the prefix: staging folders, release
// folders the prefix does not stand for, the old folder moved aside.
void remove_stale(const fs::path& prefix) {
  std::error_code ec;
  const std::optional<std::string> current = release_named_by(prefix);
  const std::string staging = staging_stem(prefix), release = release_stem(prefix);
  const std::string aside = old_aside_name(prefix);
  for (const auto& entry : fs::directory_iterator(prefix.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(staging) && !name.starts_with(release) && name != aside) continue;
    if (name == current) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) fs::remove_all(entry.path(), ec);
  }
}

// Syncs a file or folder; links and the like are covered by their folder's.
bool sync_path(const fs::path& path, bool folder) {
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  if (ok && swap_for_tests.on_sync) swap_for_tests.on_sync(path);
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
  struct stat st {};
  const fs::path exe = tree / kExecutableInPrefix;
  if (::lstat(exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return fw::err(std::string("the archive holds no ") + kExecutableInPrefix);
  // A release that could not itself be updated later is refused now.
  if (auto listed = check_file_list(tree); !listed)
    return fw::err("the archive is not a whole prefix: " + listed.error());
  return {};
}

// The swap by a link: the new tree moves to a release folder of its own
// beside the prefix, a new link to it is made in the staging folder, and
// one rename puts the link over the prefix. `old_release` is the folder the
// prefix's link stood for; without one the prefix is a real folder, which
// cannot be renamed over: it moves aside first, the link follows at once,
// and between the two renames alone there is no prefix.
fw::Status swap_by_link(const fs::path& staging, const fs::path& tree, const fs::path& prefix,
                        const std::optional<fs::path>& old_release) {
  const fs::path parent = prefix.parent_path();
  std::string release = (parent / (release_stem(prefix) + "XXXXXX")).string();
  if (::mkdtemp(release.data()) == nullptr)
    return fw::err("cannot make a folder for the new version: " + errno_text());
  // The tree takes the empty folder's place, so it keeps its own mode.
  if (::rename(tree.c_str(), release.c_str()) != 0) {
    const std::string why = errno_text();
    ::rmdir(release.c_str());
    return fw::err("cannot make a folder for the new version: " + why);
  }
  Staging unused{release};
  step("released", release);
  const fs::path link = staging / "link";
  if (::symlink(fs::path(release).filename().c_str(), link.c_str()) != 0)
    return fw::err("cannot link the new version: " + errno_text());
  step("linked", link);
  // The release folder's name and the link reach the disk before the swap.
  if (!sync_path(staging, true) || !sync_path(parent, true))
    return fw::err("cannot sync the new version: " + errno_text());

  fs::path old;
  if (old_release) {
    old = *old_release;
    if (::rename(link.c_str(), prefix.c_str()) != 0)
      return fw::err("cannot swap in the new version: " + errno_text());
  } else {
    old = parent / old_aside_name(prefix);
    if (::rename(prefix.c_str(), old.c_str()) != 0)
      return fw::err("cannot move the old version aside: " + errno_text());
    step("aside", old);
    if (::rename(link.c_str(), prefix.c_str()) != 0) {
      const std::string why = errno_text();
      (void)::rename(old.c_str(), prefix.c_str());
      sync_path(parent, true);
      return fw::err("cannot swap in the new version: " + why);
    }
  }
  unused.dir.clear();
  step("swapped", prefix);
  sync_path(parent, true);
  std::error_code ec;
  fs::remove_all(old, ec);
  sync_path(parent, true);
  step("cleared", old);
  return {};
}

fw::Status exchange(const fs::path& staging, const fs::path& tree, const fs::path& prefix) {
  if (!swap_for_tests.force_fallback) {
    if (::renameat2(AT_FDCWD, tree.c_str(), AT_FDCWD, prefix.c_str(), RENAME_EXCHANGE) == 0) {
      step("swapped", prefix);
      sync_path(prefix.parent_path(), true);
      return {};
    }
    if (errno != EINVAL && errno != ENOSYS)
      return fw::err("cannot swap in the new version: " + errno_text());
  }
  // A file system without the exchange: from now on the prefix is a link.
  return swap_by_link(staging, tree, prefix, std::nullopt);
}

// An absolute path without a trailing separator, links in it kept.
fs::path plain_path(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::absolute(path, ec).lexically_normal();
  if (out.filename().empty()) out = out.parent_path();
  return out;
}

}  // namespace

fs::path through_prefix_link(const fs::path& exe) {
  const fs::path folder = exe.parent_path().parent_path();
  const std::string name = folder.filename().string();
  const auto at = name.rfind(".release-");
  if (name.size() < 2 || name.front() != '.' || at == std::string::npos || at < 2) return exe;
  const fs::path link = folder.parent_path() / name.substr(1, at - 1);
  if (!release_named_by(link)) return exe;
  return link / exe.lexically_relative(folder);
}

const fs::path& executable_path() {
  // Through the link, so a relaunch after a swap starts the new version and
  // an install replaces the link, not the folder it stood for.
  static const fs::path path = [] {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : through_prefix_link(p);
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

SwapForTests swap_for_tests;

fw::Status check_file_list(const fs::path& tree) {
  std::ifstream in(tree / kFileListInPrefix, std::ios::binary);
  if (!in) return fw::err(tree.string() + " holds no list of its files");
  std::set<std::string> listed, folders;
  auto add_folders = [&folders](const fs::path& path) {
    for (fs::path up = path.parent_path(); !up.empty(); up = up.parent_path())
      folders.insert(up.generic_string());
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

bool repair_prefix(const fs::path& given) {
  const fs::path prefix = plain_path(given);
  struct stat st {};
  if (::lstat(prefix.c_str(), &st) != 0) {
    const fs::path parent = prefix.parent_path();
    const fs::path old = parent / old_aside_name(prefix);
    if (::lstat(old.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
      return false;
    if (::rename(old.c_str(), prefix.c_str()) != 0) return false;
    sync_path(parent, true);
  }
  remove_stale(prefix);
  return true;
}

fw::Status replace_prefix(const fs::path& given, std::string_view archive) {
  const fs::path link = plain_path(given);
  repair_prefix(link);
  // A link made by a swap is swapped itself; any other prefix is taken
  // where it lies, links followed.
  const std::optional<std::string> release = release_named_by(link);
  std::error_code ec;
  const fs::path where = release ? link.parent_path() / *release : fs::canonical(link, ec);
  if (ec) return fw::err("the installed prefix cannot be found: " + ec.message());
  const fs::path prefix = release ? link : where;
  struct stat prefix_st {};
  if (::lstat(where.c_str(), &prefix_st) != 0 || !S_ISDIR(prefix_st.st_mode))
    return fw::err("the installed prefix is not a folder: " + where.string());
  // The swap replaces the whole folder: never one that other programs share.
  if (auto ours = check_file_list(where); !ours)
    return fw::err("the installed prefix is shared with other programs: " + ours.error());
  if (prefix != link) remove_stale(prefix);

  std::string pattern = (prefix.parent_path() / (staging_stem(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return fw::err("cannot make a staging folder: " + errno_text());
  Staging staging{pattern};
  const fs::path tree = staging.dir / "tree";
  if (::mkdir(tree.c_str(), 0700) != 0)
    return fw::err("cannot make a staging folder: " + errno_text());

  if (auto unpacked = unpack_archive(archive, tree); !unpacked) return unpacked;
  if (auto staged = check_staged(tree); !staged) return staged;
  // The new prefix keeps the old one's permissions.
  if (::chmod(tree.c_str(), prefix_st.st_mode & 07777) != 0)
    return fw::err("cannot set the prefix's mode: " + errno_text());
  if (auto synced = sync_tree(tree); !synced) return synced;
  step("staged", tree);
  if (release) return swap_by_link(staging.dir, tree, prefix, where);
  return exchange(staging.dir, tree, prefix);
}

}  // namespace updates
