/*
 * Keeps the event log's folder bounded. A record's rotation step reads the live log's size and
 * birth time, renames the log when it is too large or too old, then prunes: the folder listing
 * becomes candidates, a pure planning function picks names, and those files are unlinked. The
 * caller's KeptLog passes through the step, so the prune knows which rotated file to spare.
 */
#include "base/maclog.h"

#include "base/evlog.h"
#include "base/folders.h"
#include "framework/env.h"
#include "framework/json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace base {
namespace fs = std::filesystem;

namespace {

using Nanos = __int128;  // wide enough for any timestamp the kernel can hold

constexpr Nanos kNsPerSec = 1'000'000'000;

// A clock before 1970 counts as 0.
Nanos clock_ns(const fw::Clock& clock) {
  const std::int64_t ms = clock.system_ms();
  return static_cast<Nanos>(ms < 0 ? 0 : ms) * 1'000'000;
}

Nanos to_ns(const struct timespec& t) {
  return static_cast<Nanos>(t.tv_sec) * kNsPerSec + t.tv_nsec;
}
Nanos to_ns(const struct statx_timestamp& t) {
  return static_cast<Nanos>(t.tv_sec) * kNsPerSec + t.tv_nsec;
}

// File names are bytes; candidates carry text.
std::string as_text(std::string name) {
  if (fw::valid_utf8(name)) return name;
  auto replaced = fw::parse_json(fw::dump_json(fw::Json(name)));
  return replaced && replaced->is_string() ? replaced->get<std::string>() : std::string();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Unsigned addition wraps, so a sum below either operand means overflow.
  const std::uint64_t s = a + b;
  return s < a ? UINT64_MAX : s;
}

}  // namespace

std::vector<std::string> maclog_prune_plan(std::vector<PruneCandidate> candidates,
                                           std::string_view keep) {
  // Spared files leave before the total is summed, so their size never pushes others out.
  std::erase_if(candidates, [&](const PruneCandidate& c) {
    return c.name == kLiveLog || (!keep.empty() && c.name == keep);
  });
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const PruneCandidate& a, const PruneCandidate& b) { return a.age > b.age; });
  std::uint64_t total = 0;
  for (const auto& c : candidates) total = saturating_add(total, c.size);

  std::vector<std::string> plan;
  for (auto& c : candidates) {
    // Files deleted for age lower the total too. Three young files of 90 MiB make 270: the oldest
    // goes, leaving 180, and the other two stay.
    if (c.age > kPruneAgeSecs || total > kPruneTotalBytes) {
      total = total > c.size ? total - c.size : 0;
      plan.push_back(std::move(c.name));
    }
  }
  return plan;
}

std::vector<PruneCandidate> gather_prune_candidates(const fs::path& dir, const fw::Clock& clock) {
  const Nanos now = clock_ns(clock);
  std::vector<PruneCandidate> out;
  for (const char* sub : {"", "shots", "fgread2"}) {
    const std::string prefix = *sub ? std::string(sub) + "/" : std::string();
    const fs::path folder = *sub ? dir / sub : dir;
    std::error_code ec;
    // A folder that cannot be opened sets ec and skips the loop; the remaining folders are still
    // listed.
    fs::directory_iterator it(folder, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      struct stat st {};
      // lstat does not follow links, so a symbolic link is skipped, whatever it points to.
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const Nanos mtime = to_ns(st.st_mtim);
      // A file dated in the future gets age 0; the negative difference would otherwise become a
      // huge unsigned age.
      const std::uint64_t age =
          mtime > now ? 0 : static_cast<std::uint64_t>((now - mtime) / kNsPerSec);
      out.push_back(PruneCandidate{as_text(prefix + it->path().filename().native()),
                                   static_cast<std::uint64_t>(st.st_size), age});
    }
  }
  return out;
}

void maclog_prune(const fs::path& dir, const fw::Clock& clock, std::string_view keep) {
  for (const auto& name : maclog_prune_plan(gather_prune_candidates(dir, clock), keep))
    (void)::unlink((dir / name).c_str());
}

bool maclog_mode(const fs::path& dir) {
  if (fw::env_is("ZAV_MACLOG1_OFF", "1")) return false;
  const auto home = fw::env_get("HOME");
  if (!home) return false;
  return same_components(mac_log_dir(fs::path(*home)), dir);
}

void evlog_rotate_step(const fs::path& dir, const fw::Clock& clock, KeptLog* kept) {
  // Reads and clears the flag in one step, so two callers cannot both find it set.
  const bool first = evlog_rotate::FIRST.exchange(false);
  const fs::path live = dir / kLiveLog;

  // One metadata read per record: size always, birth time for the age test.
  struct statx sx {};
  const bool have = ::statx(AT_FDCWD, live.c_str(), 0, STATX_SIZE | STATX_BTIME, &sx) == 0;
  const bool size_hit = have && (sx.stx_mask & STATX_SIZE) && sx.stx_size >= kRotateBytes;
  bool age_hit = false;
  // Where the file system reports no birth time, only size can rotate the log.
  if (first && have && (sx.stx_mask & STATX_BTIME)) {
    const Nanos now = clock_ns(clock);
    const Nanos birth = to_ns(sx.stx_btime);
    age_hit = now >= birth && (now - birth) / kNsPerSec > static_cast<Nanos>(kRotateAgeSecs);
  }

  if (size_hit || age_hit) {
    const std::int64_t ms = clock.system_ms();
    const std::string name = "fill-log." + std::to_string(ms < 0 ? 0 : ms) + ".jsonl";
    const fs::path rotated = dir / name;
    // Replacing the kept log by a rotation within its millisecond would lose it.
    const bool onto_kept = kept && !kept->rotated.empty() && kept->rotated == name;
    // The kept record moves to the new name only once the rename has succeeded; after a failure it
    // is still in the live log.
    if (!onto_kept && std::rename(live.c_str(), rotated.c_str()) == 0 && kept && kept->in_live) {
      kept->in_live = false;
      kept->rotated = name;
    }
  }
  // Pruning comes after the rotation so that a launch log renamed just now is spared under its new
  // name. An age rotation needs no test here, since it happens only when first is true.
  if (first || size_hit) maclog_prune(dir, clock, kept ? std::string_view(kept->rotated) : "");
}

}  // namespace base
