/*
 * Charges each record line to a token bucket per view and origin, and turns what does not fit into
 * notes that the caller collects. A charge finds or creates the page's bucket, refills it for the
 * time passed, then either spends from it or adds to its note. Buckets live in one map ordered by
 * view and then origin, so a view's pages lie side by side. Pages past the per-view or total limit
 * are charged to shared buckets.
 */
#include "base/evlog_budget.h"

#include <algorithm>
#include <iterator>

namespace base {

namespace {

const char* kMorePages = "(more pages)";
const char* kOtherOrigins = "(other origins)";

}  // namespace

fw::Json DroppedNote::data() const {
  return {{"bytes", bytes},
          {"origin", page.origin},
          {"records", records},
          {"webview", page.webview},
          {"within_ms", last_ms - first_ms}};
}

void RecordBudget::refill(Bucket& b, std::int64_t now_ms) const {
  if (now_ms < b.at_ms) {
    // A steady clock that went back is another clock (a test's): its page
    // starts afresh rather than waiting for the old clock's time.
    b.bytes = static_cast<double>(limits_.burst_bytes);
    b.records = static_cast<double>(limits_.burst_records);
    b.at_ms = now_ms;
    return;
  }
  if (now_ms == b.at_ms) return;
  // Fractions are kept, so frequent calls lose no credit: at the default rates 250 ms gives back
  // 2048 bytes and 2.5 records.
  const double secs = static_cast<double>(now_ms - b.at_ms) / 1000.0;
  b.bytes = std::min(static_cast<double>(limits_.burst_bytes),
                     b.bytes + secs * static_cast<double>(limits_.bytes_per_s));
  b.records = std::min(static_cast<double>(limits_.burst_records),
                       b.records + secs * static_cast<double>(limits_.records_per_s));
  b.at_ms = now_ms;
}

bool RecordBudget::full(const Bucket& b) const {
  return b.bytes >= static_cast<double>(limits_.burst_bytes) &&
         b.records >= static_cast<double>(limits_.burst_records);
}

std::size_t RecordBudget::view_pages(const std::string& webview, std::int64_t now_ms) {
  // The line feed ends the view's name, so view "a" does not also match the keys of view "ab".
  const std::string prefix = webview + '\n';
  std::size_t n = 0;
  for (auto it = pages_.lower_bound(prefix); it != pages_.end() && it->first.starts_with(prefix);) {
    refill(it->second, now_ms);
    if (!it->second.has_note && full(it->second)) {
      it = pages_.erase(it);
      continue;
    }
    // The shared bucket is not a budget of an origin's own, so it does not count towards
    // origins_per_view.
    if (it->second.note.page.origin != kOtherOrigins) ++n;
    ++it;
  }
  return n;
}

RecordBudget::Bucket& RecordBudget::bucket_for(const RecordPage& page, std::int64_t now_ms) {
  if (auto it = pages_.find(page.key()); it != pages_.end()) return it->second;
  RecordPage as = page;
  // Past a few documents a view's further ones share one budget: a page
  // that moves from origin to origin gets no fresh burst with each.
  if (view_pages(page.webview, now_ms) >= limits_.origins_per_view) as.origin = kOtherOrigins;
  if (pages_.size() >= limits_.max_pages) {
    // A page whose budget has refilled and that owes no note is as good as
    // new: forgetting it loses nothing.
    for (auto it = pages_.begin(); it != pages_.end();) {
      refill(it->second, now_ms);
      it = !it->second.has_note && full(it->second) ? pages_.erase(it) : std::next(it);
    }
  }
  // Still full after the sweep: the page joins one bucket common to all views, which may itself
  // take the map one past max_pages.
  if (pages_.size() >= limits_.max_pages) as = RecordPage{"", kMorePages};
  auto [it, added] = pages_.try_emplace(as.key());
  if (added) {
    it->second.bytes = static_cast<double>(limits_.burst_bytes);
    it->second.records = static_cast<double>(limits_.burst_records);
    it->second.at_ms = now_ms;
    it->second.note.page = std::move(as);
  }
  return it->second;
}

bool RecordBudget::admit(const RecordPage& page, std::size_t bytes, std::int64_t now_ms,
                         std::vector<DroppedNote>& notes) {
  Bucket& b = bucket_for(page, now_ms);
  refill(b, now_ms);
  const double size = static_cast<double>(bytes);
  // Both buckets must cover the line. A dropped one spends nothing, so a flood does not delay its
  // own page's recovery.
  const bool fits = b.records >= 1.0 && b.bytes >= size;
  if (fits) {
    b.records -= 1.0;
    b.bytes -= size;
    if (b.has_note) {
      notes.push_back(std::move(b.note));
      // The move emptied the note's page, which view_pages and the next note still need, so it is
      // copied back with the counts at zero.
      b.note = DroppedNote{notes.back().page};
      b.has_note = false;
    }
  } else {
    if (!b.has_note) {
      b.has_note = true;
      b.note.first_ms = now_ms;
      oldest_note_ms_ = std::min(oldest_note_ms_, now_ms);
    }
    b.note.records += 1;
    b.note.bytes += bytes;
    b.note.last_ms = now_ms;
  }
  take_due(now_ms, notes);
  return fits;
}

void RecordBudget::take_due(std::int64_t now_ms, std::vector<DroppedNote>& notes) {
  // INT64_MAX means no note is held, and testing it first keeps it out of the subtraction.
  if (oldest_note_ms_ == INT64_MAX || now_ms - oldest_note_ms_ < limits_.note_after_ms) return;
  // The walk finds the bound anew from the notes that stay, since admit may have handed out the
  // oldest without raising it.
  oldest_note_ms_ = INT64_MAX;
  for (auto& [key, b] : pages_) {
    if (!b.has_note) continue;
    if (now_ms - b.note.first_ms >= limits_.note_after_ms) {
      notes.push_back(std::move(b.note));
      b.note = DroppedNote{notes.back().page};
      b.has_note = false;
    } else {
      oldest_note_ms_ = std::min(oldest_note_ms_, b.note.first_ms);
    }
  }
}

void RecordBudget::take_all(std::vector<DroppedNote>& notes) {
  for (auto& [key, b] : pages_) {
    if (!b.has_note) continue;
    notes.push_back(std::move(b.note));
    b.note = DroppedNote{notes.back().page};
    b.has_note = false;
  }
  oldest_note_ms_ = INT64_MAX;
}

}  // namespace base
