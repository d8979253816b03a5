#pragma once
// The event log: the shell's one record of what it decided and why. Each
// record is one compact JSON line (`data`, `kind`, `ts`) appended to
// `fill-log.jsonl` in the evidence folder; strings in the data are scrubbed of
// secret query values first. Callers shorten page addresses themselves with
// redact_url (scrub.h).
//
// Records carry what pages send (probes, reports, titles, addresses), so a
// record is bounded here, once for all of them, and what one page may write
// in a while is bounded by its budget (evlog_budget.h). A text of the data longer than
// kRecordTextMax keeps its first bytes (whole characters), and the record
// gains a member `cut` naming each cut text (JSON pointer into `data`) with
// its length in bytes. Data whose text (with `cut`) is still longer than
// kRecordDataMax becomes a text: the first kRecordTextMax bytes of its JSON
// text (long texts already cut), `cut` naming "" (the whole data) with that
// text's length.

#include "base/scrub.h"
#include "framework/clock.h"
#include "framework/json.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace base {

inline constexpr const char* kLiveLog = "fill-log.jsonl";
inline constexpr std::size_t kRecordTextMax = 4096;    // bytes of one text in a record's data
inline constexpr std::size_t kRecordDataMax = 65'536;  // bytes of a record's data

// Guards no data: it serialises the rotation and pruning step and every
// append, across all threads. A leaf lock: nothing else is taken under it,
// so callers may log while they hold locks of their own.
extern std::mutex EVLOG_LOCK;

namespace evlog_rotate {
// True until the first record reaches the rotation step in log-folder mode;
// it makes the age rotation and the first prune run once per process.
extern std::atomic<bool> FIRST;
}  // namespace evlog_rotate

// Appends one record. Any thread, any locks held; never throws and never
// reports a failure (a record that cannot be written is lost).
void evlog(std::string_view kind, fw::Json data) noexcept;

// The same with the wall clock given (for `ts`, rotation and pruning).
// Written by a page's work (fw::current_share, on whatever thread), the
// record is charged to that page's budget (evlog_budget.h) and may be
// dropped past it.
void evlog(std::string_view kind, fw::Json data, const fw::Clock& clock) noexcept;

// The run's launch record: charged to no page, and in the log folder the
// file that holds it is never pruned while this process runs.
void evlog_pinned(std::string_view kind, fw::Json data,
                  const fw::Clock& clock = fw::real_clock()) noexcept;

// Milliseconds since the Unix epoch, 0 before it. 64 bits hold the next
// 500 million years, so this is narrower than a 128-bit count would be.
std::uint64_t now_ms();

// The record line for `kind` and `data` (bounded and scrubbed here) at `ts`,
// line feed included.
std::string evlog_line(std::string_view kind, fw::Json data, std::uint64_t ts);

}  // namespace base
