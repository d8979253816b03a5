#pragma once
// The page calls that wait behind a large one. A call whose arguments are
// large is read off the main thread, so that no call, whatever its size,
// holds the loop up; the calls its page makes meanwhile wait behind it in the
// page's line, so a page's calls still reach their commands in the order it
// made them, while other pages' calls go on at once. What the lines hold is
// bounded, per page and in all.

#include "framework/json.h"
#include "framework/platform.h"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// Arguments up to this size are read on the main thread, as they come.
inline constexpr std::size_t kReadOnMain = std::size_t{64} << 10;
// What the calls waiting in one page's line, and in all lines, may hold
// together (their commands, arguments and callers' addresses, and a fixed
// cost a call).
inline constexpr std::size_t kPageCallsHeld = std::size_t{128} << 20;
inline constexpr std::size_t kCallsHeld = std::size_t{256} << 20;
inline constexpr std::size_t kHeldCallCost = 512;
inline constexpr const char* kCallsHeldFull =
    "the page's calls in flight hold more than the shell takes (128 MiB a page, 256 MiB in all)";

// The arguments of a call as a value: anything that is not JSON is null
// (commands that need keys refuse).
Json read_call_args(std::string_view args_json);

// One call in a line. Its arguments are read on a worker (a large call) or,
// when its turn comes, on the main thread (a small one behind a large one).
struct HeldCall {
  Invoke call;  // its `args` unread
  std::size_t bytes = 0;
  std::string small_args;  // a small call's arguments, read in its turn

  // The worker's side: the value read. Before it, a large call is not ready.
  void set_read(Json args);
  // The main thread's side: ready calls have their arguments in `call`.
  bool take_if_ready();

 private:
  std::mutex mu_;
  bool large_ = false;
  std::optional<Json> read_;
  friend class CallLines;
};

// The lines of all pages (by webview label). Main thread only; a HeldCall's
// read is the one part a worker touches.
class CallLines {
 public:
  // Whether `page` has calls waiting.
  bool waiting(const std::string& page) const;
  // What a call of `command`, `args_size` bytes of arguments and `caller`
  // costs while it waits.
  static std::size_t cost(std::string_view command, std::size_t args_size, const Caller& caller);
  // A call of `bytes` for `page`'s line: the refusal when the bounds do not
  // take it, else none.
  std::optional<std::string> refusal(const std::string& page, std::size_t bytes) const;
  // Puts a call at the end of `page`'s line: one to be read off the main
  // thread (`large`), or one read in its turn (`small_args`), or one whose
  // arguments are a value already.
  std::shared_ptr<HeldCall> push(const std::string& page, Invoke call, std::size_t bytes,
                                 bool large, std::string small_args = {});
  // Takes back the last call of `page`'s line (its reading could not start).
  void drop_last(const std::string& page);
  // The first call of `page`'s line once it is ready, off the line; null
  // when the line is empty or its first call is still being read.
  std::shared_ptr<HeldCall> pop_ready(const std::string& page);

  std::size_t held() const { return held_; }
  std::size_t held_by(const std::string& page) const;

 private:
  struct Line {
    std::deque<std::shared_ptr<HeldCall>> calls;
    std::size_t bytes = 0;
  };
  void take_off(std::map<std::string, Line>::iterator line);
  std::map<std::string, Line> lines_;
  std::size_t held_ = 0;
};

}  // namespace fw
