#pragma once
// The UI-process side of the page API bridge. The web-process extension
// sends each page call as a user message naming its page's channel, the
// call's number, the command, its JSON arguments and the top document's
// address at call time ("null" when that document's origin is not its
// address's, as a sandboxed one's); here it becomes an Invoke whose caller
// (window, webview, origin) is filled in natively. Its answer, and every host event, go back
// on the page's channel (see protocol.h), in the order the main thread sends
// them.

#include "framework/glib_ptr.h"
#include "framework/page_backlog.h"
#include "framework/platform.h"

#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fw::gtk {

class NativeWebview;

// The UI's end of one page's channel. Sends never block: what the socket
// does not take at once waits here, in order, until the page reads (see
// PageBacklog: a page that stops reading loses the message events sent past
// its bound, never its answers, its newest states or its channel). Any
// thread: a page gets the frames in the order their sends took the channel.
class BridgeChannel : public std::enable_shared_from_this<BridgeChannel> {
 public:
  enum class Sent { Queued, Dropped, Closed };

  // Owns fd; watches it once start() has run (owned by a shared_ptr).
  BridgeChannel(uint64_t token, int fd) : token_(token), fd_(fd) {}
  void start();
  ~BridgeChannel();
  BridgeChannel(const BridgeChannel&) = delete;
  BridgeChannel& operator=(const BridgeChannel&) = delete;

  uint64_t token() const { return token_; }
  bool is_open() const;
  // The bytes the socket has not taken yet.
  std::size_t waiting() const;
  // Closed when the channel is closed (or the socket failed now), or the
  // frame is empty; Dropped for a message past the bound. `state` names a
  // state frame: a waiting unsent one of that name goes.
  Sent send(std::string_view frame, FrameKind kind = FrameKind::Answer,
            std::string_view state = {});
  void close();

 private:
  void flush_locked();
  void close_locked();
  SourceHandle watch(GIOCondition cond, GUnixFDSourceFunc fn);
  static gboolean on_writable(gint fd, GIOCondition cond, gpointer self) noexcept;
  static gboolean on_hangup(gint fd, GIOCondition cond, gpointer self) noexcept;

  const uint64_t token_;
  mutable std::mutex mu_;
  int fd_;
  PageBacklog waiting_;  // frames not yet wholly taken by the socket
  SourceHandle hangup_watch_;
  SourceHandle write_watch_;
};

// The channels of one webview: its page's, and while WebKit moves the view
// to a new web process, the page of the old one's until that page goes.
// Any thread.
class BridgeChannels {
 public:
  static constexpr std::size_t kMax = 4;  // a page asking again and again costs no more

  // A channel for the page that asked with `token`; the page's end of the
  // pair in `peer`, for the caller to hand over and close.
  Result<std::shared_ptr<BridgeChannel>> open(uint64_t token, int& peer);
  std::shared_ptr<BridgeChannel> find(uint64_t token) const;
  // Whether some open channel dropped the frame (a message past its bound).
  bool send_all(std::string_view frame, FrameKind kind, std::string_view state = {});
  void close_all();
  std::size_t open_count() const;

 private:
  void prune_locked();
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<BridgeChannel>> list_;
};

// How many answers this process has dropped because their page's channel
// was gone or closed when they came (the page, or the whole app, had ended).
std::uint64_t dropped_answers();

// Handles one message from `view`'s page (main thread). False for a message
// that is not ours (WebKit then answers it as unhandled).
gboolean handle_bridge_message(App& app, NativeWebview& view, WebKitUserMessage* message);

// A host event for the page's listeners `ids`, on every channel of the
// webview `page` (any thread). A state event replaces its waiting unsent
// older one; a message that a page past its bound loses is logged, with
// `from`, the webview whose call sent it (empty: the shell's own).
void send_bridge_event(BridgeChannels& channels, const std::string& page, const std::string& name,
                       const std::string& payload_json, const std::vector<uint64_t>& ids,
                       EventKind kind, const std::string& from);

}  // namespace fw::gtk
