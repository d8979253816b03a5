#pragma once
// Each page's share of what all pages use: the pools' workers and queues,
// the child places, the curl slots. A page (a view and the document it
// shows) holds at most its share of a pot at once; what it asks past it
// waits in the page's own line, bounded, and is refused past that with a
// text that names the page's bound. The lines are served in turn, one job
// a page, so a flooding page is served too but holds no other page up. The
// cockpit and the shell itself have room of their own that no carrier page
// takes. Work not started by a page is the shell's: bounded by the pot alone.

#include "framework/calls.h"
#include "framework/clock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fw {

// Whose work a job is. The event log charges what the work writes to the
// same page: its view and its document's origin, timed on `clock`.
struct Share {
  std::string key;        // empty: the shell's own work
  bool own_room = false;  // the cockpit (and the shell): room no carrier page takes
  std::string webview;
  std::string origin;            // "scheme://host[:port]", "local" for our own content
  const Clock* clock = nullptr;  // the application's; null: the real one
  bool shell() const { return key.empty(); }
};

// The share of a page call: its view and its document's origin, so that
// neither a reload nor a change of address inside the document gives a page
// a fresh share. `cockpit` says whether the caller is the cockpit itself;
// `clock` (which outlives the work) times the page's records.
Share page_share(const Caller& caller, bool cockpit, const Clock* clock = nullptr);
// The share of what a view does without a call (a window it asks for), by
// the address it shows.
Share view_share(const std::string& window, const std::string& webview, std::string_view address,
                 const Clock* clock = nullptr);

// The share whose work this thread does now; the shell's own unless a
// ShareScope says otherwise.
const Share& current_share();

// Sets the thread's share for its life; the one before comes back after.
class ShareScope {
 public:
  explicit ShareScope(Share share);
  ~ShareScope();
  ShareScope(const ShareScope&) = delete;
  ShareScope& operator=(const ShareScope&) = delete;

 private:
  Share mine_;
  const Share* before_;
};

// The bounds of one pot, the one place its numbers live with its name.
struct ShareBounds {
  std::string pot;          // "the blocking pool": names it in the refusal
  size_t places = 0;        // held at once, by all
  size_t page_places = 0;   // held at once by one page
  size_t own_places = 0;    // of `places`, what only the cockpit and the shell take
  size_t waiting = 0;       // waiting, in all lines
  size_t page_waiting = 0;  // waiting in one page's line
  size_t own_waiting = 0;   // of `waiting`, what only the cockpit and the shell take
};

// What one page may hold at once and have waiting: a page's share, and for
// the cockpit a page's share with the room of its own beside it.
size_t page_places_of(const ShareBounds& bounds, bool own_room);
size_t page_waiting_of(const ShareBounds& bounds, bool own_room);
// "this page's share of the blocking pool is full (8 at once and 64 waiting); try again"
std::string page_share_full_text(const ShareBounds& bounds, bool own_room = false);

// The lines of one pot: who holds how much, and who waits for what. Not
// locked: its owner holds the lock. Items are jobs or waiting threads.
template <typename T>
class FairLines {
 public:
  // The room of the cockpit and the shell is at most half of the pot.
  explicit FairLines(ShareBounds bounds) : bounds_(std::move(bounds)) {
    bounds_.own_places = std::min(bounds_.own_places, bounds_.places / 2);
    bounds_.own_waiting = std::min(bounds_.own_waiting, bounds_.waiting / 2);
  }

  const ShareBounds& bounds() const { return bounds_; }

  enum class Refusal { None, PageFull, PotFull };
  // Whether `share` may add one to its line.
  Refusal refusal(const Share& share) const {
    auto it = lines_.find(share.key);
    const size_t mine = it == lines_.end() ? 0 : it->second.waiting.size();
    if (!share.shell() && mine >= page_waiting_of(bounds_, own(share))) return Refusal::PageFull;
    if (waiting_ >= bounds_.waiting) return Refusal::PotFull;
    if (!own(share) && plain_waiting_ + bounds_.own_waiting >= bounds_.waiting)
      return Refusal::PotFull;
    return Refusal::None;
  }

  // Whether `share` may take a place at once: nobody of its page waits
  // before it, and its share and the pot have room.
  bool may_start_now(const Share& share) const {
    auto it = lines_.find(share.key);
    if (it == lines_.end()) return room_for(own(share), 0, share.shell());
    return it->second.waiting.empty() &&
           room_for(it->second.own_room, it->second.running, share.shell());
  }

  // Counts a place taken by `share` (after may_start_now).
  void start(const Share& share) { take_place(line_of(share)); }

  // Adds to the end of `share`'s line (after refusal() said None).
  void wait(const Share& share, T item) {
    Line& line = line_of(share);
    line.waiting.push_back(std::move(item));
    ++waiting_;
    if (!line.own_room) ++plain_waiting_;
  }

  // The first waiting item of the next line in turn that may start; it
  // takes its place. None when no line may start now.
  std::optional<std::pair<std::string, T>> next() {
    if (lines_.empty() || waiting_ == 0) return std::nullopt;
    auto from = lines_.upper_bound(last_);
    for (size_t seen = 0; seen < lines_.size(); ++seen, ++from) {
      if (from == lines_.end()) from = lines_.begin();
      Line& line = from->second;
      if (line.waiting.empty() || !room_for(line.own_room, line.running, from->first.empty()))
        continue;
      T item = std::move(line.waiting.front());
      line.waiting.pop_front();
      --waiting_;
      if (!line.own_room) --plain_waiting_;
      take_place(line);
      last_ = from->first;
      return std::make_pair(from->first, std::move(item));
    }
    return std::nullopt;
  }

  // Gives back a place that `key`'s line held.
  void end(const std::string& key) {
    auto it = lines_.find(key);
    if (it == lines_.end() || it->second.running == 0) return;
    --it->second.running;
    --running_;
    if (!it->second.own_room) --plain_running_;
    forget_if_empty(it);
  }

  // Takes a waiting item off `key`'s line (a wait that timed out); false
  // when it is no longer there.
  template <typename Pred>
  bool remove(const std::string& key, Pred pred) {
    auto it = lines_.find(key);
    if (it == lines_.end()) return false;
    auto& w = it->second.waiting;
    for (auto at = w.begin(); at != w.end(); ++at)
      if (pred(*at)) {
        w.erase(at);
        --waiting_;
        if (!it->second.own_room) --plain_waiting_;
        forget_if_empty(it);
        return true;
      }
    return false;
  }

  // Every waiting item, off the lines.
  std::deque<T> drop_waiting() {
    std::deque<T> all;
    for (auto it = lines_.begin(); it != lines_.end();) {
      for (auto& item : it->second.waiting) all.push_back(std::move(item));
      it->second.waiting.clear();
      it = it->second.running == 0 ? lines_.erase(it) : std::next(it);
    }
    waiting_ = plain_waiting_ = 0;
    return all;
  }

  // How many waiting items could take a place now.
  size_t startable() const {
    if (running_ >= bounds_.places) return 0;
    size_t room = bounds_.places - running_;
    size_t plain_room = plain_running_ + bounds_.own_places < bounds_.places
                            ? bounds_.places - bounds_.own_places - plain_running_
                            : 0;
    size_t n = 0;
    for (const auto& [key, line] : lines_) {
      const bool shell = key.empty();
      size_t may = line.waiting.size();
      const size_t cap = page_places_of(bounds_, line.own_room);
      if (!shell) may = line.running >= cap ? 0 : std::min(may, cap - line.running);
      if (!line.own_room) {
        may = std::min(may, plain_room);
        plain_room -= may;
      }
      n += may;
    }
    return std::min(n, room);
  }

  size_t waiting() const { return waiting_; }
  size_t running() const { return running_; }
  size_t running_of(const std::string& key) const {
    auto it = lines_.find(key);
    return it == lines_.end() ? 0 : it->second.running;
  }
  size_t waiting_of(const std::string& key) const {
    auto it = lines_.find(key);
    return it == lines_.end() ? 0 : it->second.waiting.size();
  }

 private:
  struct Line {
    std::deque<T> waiting;
    size_t running = 0;
    bool own_room = false;
  };
  static bool own(const Share& share) { return share.own_room || share.shell(); }
  Line& line_of(const Share& share) {
    auto [it, added] = lines_.try_emplace(share.key);
    if (added) it->second.own_room = own(share);
    return it->second;
  }
  void take_place(Line& line) {
    ++line.running;
    ++running_;
    if (!line.own_room) ++plain_running_;
  }
  bool room_for(bool own_room, size_t page_running, bool shell) const {
    if (running_ >= bounds_.places) return false;
    if (!shell && page_running >= page_places_of(bounds_, own_room)) return false;
    return own_room || shell || plain_running_ + bounds_.own_places < bounds_.places;
  }
  void forget_if_empty(typename std::map<std::string, Line>::iterator it) {
    if (it->second.running == 0 && it->second.waiting.empty()) lines_.erase(it);
  }

  ShareBounds bounds_;
  std::map<std::string, Line> lines_;
  std::string last_;  // the line served last; the turn goes on after it
  size_t running_ = 0, plain_running_ = 0;
  size_t waiting_ = 0, plain_waiting_ = 0;
};

// Places that threads hold for a while (a child process, a curl run): a
// thread past its share waits in its page's line until its deadline.
class FairPlaces {
 public:
  explicit FairPlaces(ShareBounds bounds) : lines_(std::move(bounds)) {}

  enum class Taken { Yes, PageFull, Busy, Stopped };
  // A place for the thread's current share; waits until `deadline`. A stop
  // of the calling owned thread ends the wait. PageFull: the page's line is
  // at its bound; Busy: the pot's lines are full, or the deadline came.
  Taken take(std::chrono::steady_clock::time_point deadline);
  Taken take(const Share& share, std::chrono::steady_clock::time_point deadline);
  void give_back(const Share& share);

  const ShareBounds& bounds() const { return lines_.bounds(); }
  size_t running() const;
  size_t running_of(const std::string& key) const;
  size_t waiting_of(const std::string& key) const;

 private:
  struct Waiter {
    bool granted = false;
  };
  void grant_waiting();  // under mu_
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  FairLines<std::shared_ptr<Waiter>> lines_;
};

// A place held for one run, given back however the run ends.
class HeldShare {
 public:
  HeldShare(FairPlaces& places, Share share) : places_(places), share_(std::move(share)) {}
  ~HeldShare() {
    if (held_) places_.give_back(share_);
  }
  HeldShare(const HeldShare&) = delete;
  HeldShare& operator=(const HeldShare&) = delete;
  FairPlaces::Taken take(std::chrono::steady_clock::time_point deadline) {
    auto taken = places_.take(share_, deadline);
    held_ = taken == FairPlaces::Taken::Yes;
    return taken;
  }

 private:
  FairPlaces& places_;
  Share share_;
  bool held_ = false;
};

}  // namespace fw
