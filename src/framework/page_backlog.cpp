/*
 * Keeps one page's unread frames in a list, with a map pointing at the newest waiting frame of
 * each named state. offer() appends, front() lends views of what waits, and taken() then records
 * progress. unsent_ and sent_ must change in step with the list.
 */
#include "framework/page_backlog.h"

#include <iterator>

namespace fw {

bool PageBacklog::offer(std::string bytes, FrameKind kind, std::string_view state) {
  if (kind == FrameKind::Message && unsent_ > 0 && unsent_ + bytes.size() > bound_) return false;
  if (kind == FrameKind::State && !state.empty()) {
    auto found = states_.find(state);
    if (found != states_.end()) {
      const Frames::iterator older = found->second;
      states_.erase(found);
      // One the socket has begun to take goes whole.
      if (older != waiting_.begin() || sent_ == 0) {
        unsent_ -= older->bytes.size();
        waiting_.erase(older);
      }
    }
  }
  unsent_ += bytes.size();
  const bool named = kind == FrameKind::State && !state.empty();
  waiting_.push_back({std::move(bytes), named ? std::string(state) : std::string()});
  if (named) states_.insert_or_assign(std::string(state), std::prev(waiting_.end()));
  return true;
}

std::vector<std::string_view> PageBacklog::front(std::size_t max) const {
  std::vector<std::string_view> out;
  std::size_t skip = sent_;
  // Only the front frame can be partly sent, so skip falls to 0 after it. The views die with their
  // frames.
  for (auto it = waiting_.begin(); it != waiting_.end() && out.size() < max; ++it, skip = 0)
    out.emplace_back(std::string_view(it->bytes).substr(skip));
  return out;
}

void PageBacklog::pop_front() {
  const Waiting& front = waiting_.front();
  if (!front.state.empty()) {
    auto it = states_.find(front.state);
    // A newer frame of this state may own the entry, if it arrived while this one was half sent;
    // that entry must stay.
    if (it != states_.end() && it->second == waiting_.begin()) states_.erase(it);
  }
  waiting_.pop_front();
  sent_ = 0;
}

void PageBacklog::taken(std::size_t n) {
  // n must not exceed unsent_, or this wraps. With frames of 10 and 5 bytes and sent_ at 4, n = 8
  // pops the first and leaves sent_ at 2.
  unsent_ -= n;
  while (n > 0 && !waiting_.empty()) {
    const std::size_t rest = waiting_.front().bytes.size() - sent_;
    if (n < rest) {
      sent_ += n;
      return;
    }
    n -= rest;
    pop_front();
  }
}

void PageBacklog::clear() {
  states_.clear();
  waiting_.clear();
  sent_ = 0;
  unsent_ = 0;
}

std::string dropped_event_text(std::string_view page, std::string_view event,
                               std::string_view from) {
  // The shift turns the bound's bytes into 16.
  return "webview " + std::string(page) + " has left more than " +
         std::to_string(PageBacklog::kBound >> 20) + " MiB of its channel unread; the event " +
         std::string(event) + " from " +
         (from.empty() ? std::string("the shell") : "webview " + std::string(from)) + " is dropped";
}

}  // namespace fw
