#pragma once
// Rotation and pruning of the event log in the per-user log folder. Outside
// that folder the live log keeps to two files of at most kRotateBytes each
// (bounded_log.h).

#include "framework/clock.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace base {

inline constexpr std::uint64_t kRotateBytes = 20'971'520;       // 20 MiB
inline constexpr std::uint64_t kRotateAgeSecs = 1'209'600;      // 14 days
inline constexpr std::uint64_t kPruneAgeSecs = 1'209'600;       // 14 days
inline constexpr std::uint64_t kPruneTotalBytes = 209'715'200;  // 200 MiB

// One file the prune considers. `name` is relative to the evidence folder.
struct PruneCandidate {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t age = 0;  // whole seconds since the last modification
};

// The files to delete, in deletion order: the live log and `keep` never;
// otherwise oldest first, each one older than the prune age or needed to
// bring the total down to the limit. Ties keep the order of `candidates`.
std::vector<std::string> maclog_prune_plan(std::vector<PruneCandidate> candidates,
                                           std::string_view keep = {});

// The regular files of `dir`, `dir`/shots and `dir`/fgread2, in that order.
std::vector<PruneCandidate> gather_prune_candidates(const std::filesystem::path& dir,
                                                    const fw::Clock& clock);

// Gathers, plans and deletes; every failure is ignored.
void maclog_prune(const std::filesystem::path& dir, const fw::Clock& clock,
                  std::string_view keep = {});

// The log file that holds this run's launch record, which no prune of this
// run deletes: the folder then holds at most one rotated log more than the
// prune's total, where otherwise a flood of records would rotate and prune
// until the run's own start is gone.
struct KeptLog {
  bool in_live = false;  // the live log holds it
  std::string rotated;   // else the rotated log's name, "" for none
};

// True when records for `dir` go to the per-user log folder, the only
// folder where the log rotates and is pruned: the switch ZAV_MACLOG1_OFF is
// not exactly "1", HOME is set and `dir` names the folder of HOME.
bool maclog_mode(const std::filesystem::path& dir);

// The rotation and pruning step for a record about to go to `dir`, which is
// in log-folder mode; a rotation of the live log that holds `kept` moves it
// to the rotated name. The caller holds EVLOG_LOCK.
void evlog_rotate_step(const std::filesystem::path& dir, const fw::Clock& clock,
                       KeptLog* kept = nullptr);

}  // namespace base
