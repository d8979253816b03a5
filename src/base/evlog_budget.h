#pragma once
// What one page may put into the event log. Every record written by a
// page's work is charged to that page (the calling view and the origin of
// its document), wherever the work runs: the framework carries whose page
// it is (fw::current_share) into the pool jobs and the main-thread jobs the
// work starts. A flood from one page then fills only its own share and
// can push neither the run's launch record nor another page's records out
// of the folder. Past its share a page's records are counted, not written,
// and one "evlog-dropped" record says how many and whose.

#include "framework/json.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace base {

inline constexpr const char* kDroppedKind = "evlog-dropped";

// Two buckets per page, refilled on the steady clock: bytes of record lines
// and records. Normal pages stay far below both (a clock probe every 2 s,
// a page report when the page changes, a few message records in a fill).
struct RecordLimits {
  std::size_t bytes_per_s = std::size_t{8} * 1024;
  std::size_t burst_bytes = std::size_t{512} * 1024;
  std::size_t records_per_s = 10;
  std::size_t burst_records = 200;
  // A page's dropped records are told at the latest this long after the
  // first of them, by the next record that anyone writes.
  std::int64_t note_after_ms = 5'000;
  // Origins of one view with budgets of their own; the view's further ones
  // share one, so that a page cannot escape its budget by changing origins.
  std::size_t origins_per_view = 4;
  // Pages tracked at once; beyond it the records of new pages share one
  // budget.
  std::size_t max_pages = 256;
};

// The page a record is charged to: a share's view and origin.
struct RecordPage {
  std::string webview;
  std::string origin;  // "scheme://host[:port]", "local" for our own content

  std::string key() const { return webview + '\n' + origin; }
};

// What the budget dropped for one page since its last note.
struct DroppedNote {
  RecordPage page;
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
  std::int64_t first_ms = 0;  // steady clock
  std::int64_t last_ms = 0;

  fw::Json data() const;
};

// Not thread-safe on its own: the event log holds it under its own lock.
class RecordBudget {
 public:
  explicit RecordBudget(RecordLimits limits = {}) : limits_(limits) {}

  // Charges one record line of `bytes` to `page` at steady `now_ms`: true
  // when it may be written. The notes that are due, this page's first when
  // its budget has room again, are moved into `notes`.
  bool admit(const RecordPage& page, std::size_t bytes, std::int64_t now_ms,
             std::vector<DroppedNote>& notes);
  // Moves into `notes` every note older than the limits' interval.
  void take_due(std::int64_t now_ms, std::vector<DroppedNote>& notes);
  // Every note still held, due or not (the end of the process).
  void take_all(std::vector<DroppedNote>& notes);

  const RecordLimits& limits() const { return limits_; }

 private:
  struct Bucket {
    double bytes = 0;
    double records = 0;
    std::int64_t at_ms = 0;
    bool has_note = false;
    DroppedNote note;
  };
  Bucket& bucket_for(const RecordPage& page, std::int64_t now_ms);
  // The pages of `webview` that hold budgets of their own, once the idle
  // ones are forgotten.
  std::size_t view_pages(const std::string& webview, std::int64_t now_ms);
  void refill(Bucket& b, std::int64_t now_ms) const;
  bool full(const Bucket& b) const;

  RecordLimits limits_;
  std::map<std::string, Bucket> pages_;
  std::int64_t oldest_note_ms_ = INT64_MAX;  // a lower bound: saves a walk per record
};

// The event log's own budget, for tests: replaced limits start afresh.
void set_record_limits(const RecordLimits& limits);

}  // namespace base
