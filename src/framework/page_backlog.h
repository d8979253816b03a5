#pragma once
// What waits for one page that has not read it yet, in order, and what of it
// a page that stops reading loses. Its own answers and the newest of each
// state always wait; a message event (one that another page's call, or the
// shell, sent it) is dropped once the unread bytes would pass the bound, so
// no page's sending can make a busy page's channel close or grow without end.
// Not thread-safe: its channel holds it under its own lock.

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

enum class FrameKind {
  Answer,   // the answer of the page's own call
  State,    // an event whose newer one says all it said
  Message,  // any other event
};

class PageBacklog {
 public:
  // The unread bytes past which a page loses the message events sent to it.
  static constexpr std::size_t kBound = std::size_t{16} << 20;

  explicit PageBacklog(std::size_t bound = kBound) : bound_(bound) {}

  // Queues `bytes` after what waits; false when a message is dropped. A
  // message to a backlog that holds nothing goes whatever its size (the page
  // may be about to read it). `state` names a state: its waiting older one
  // goes, unless the socket has begun to take it.
  bool offer(std::string bytes, FrameKind kind, std::string_view state = {});

  bool empty() const { return waiting_.empty(); }
  // The bytes the socket has not taken yet.
  std::size_t unsent() const { return unsent_; }
  std::size_t frames() const { return waiting_.size(); }
  std::size_t bound() const { return bound_; }

  // What waits, at most `max` frames, the front one from where the socket
  // left it.
  std::vector<std::string_view> front(std::size_t max) const;
  // The socket took `n` bytes of what front() showed.
  void taken(std::size_t n);
  void clear();

 private:
  struct Waiting {
    std::string bytes;
    std::string state;  // "" unless a state
  };
  using Frames = std::list<Waiting>;
  void pop_front();

  const std::size_t bound_;
  Frames waiting_;
  std::size_t sent_ = 0;    // what the socket took of the front one
  std::size_t unsent_ = 0;  // bytes of the backlog not taken
  std::map<std::string, Frames::iterator, std::less<>> states_;  // by name, in the backlog
};

// The log line of a message event that the page of the webview `page` lost:
// `from` is the webview whose call sent it, empty for the shell's own.
std::string dropped_event_text(std::string_view page, std::string_view event,
                               std::string_view from);

}  // namespace fw
