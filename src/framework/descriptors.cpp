/*
 * Works with the process's limit on open files: one function raises the soft limit, another counts
 * what is left of it by listing /proc/self/fd, and descriptors_for turns that count into a Status
 * before an act. The count is a snapshot and reserves nothing.
 */
#include "framework/descriptors.h"

#include <dirent.h>
#include <sys/resource.h>

#include <limits>
#include <string>

namespace fw {

std::size_t raise_descriptor_limit() noexcept {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised{lim.rlim_max, lim.rlim_max};
    // lim changes only once the raise is accepted, so a refusal answers the old soft limit.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > std::numeric_limits<std::size_t>::max())
    return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(lim.rlim_cur);
}

std::size_t free_descriptors() noexcept {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  // The count itself takes one: when even that cannot be had, none is free.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 0;
  std::size_t open = 0;
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') ++open;
  ::closedir(dir);
  // With 10 open beforehand the listing shows 11, so 10 count; a limit of 1024 leaves 1014.
  open = open > 0 ? open - 1 : 0;  // the folder's own descriptor
  if (lim.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
  const auto limit = static_cast<std::size_t>(lim.rlim_cur);
  return open < limit ? limit - open : 0;
}

Status descriptors_for(std::string_view act, std::size_t needed) {
  const std::size_t free = free_descriptors();
  if (free >= needed) return {};
  return err("too few file descriptors are free to " + std::string(act) + " (" +
             std::to_string(free) + " free, " + std::to_string(needed) + " needed)");
}

}  // namespace fw
