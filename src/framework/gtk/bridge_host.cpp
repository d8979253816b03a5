#include "framework/gtk/bridge_host.h"

#include "framework/glib_ptr.h"
#include "framework/gtk/main_thread.h"
#include "framework/gtk/native_webview.h"
#include "framework/protocol.h"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace fw::gtk {

// ---------------------------------------------------------------- a channel

namespace {

using ChannelRef = std::weak_ptr<BridgeChannel>;

std::shared_ptr<BridgeChannel> channel_of(gpointer data) {
  return static_cast<ChannelRef*>(data)->lock();
}

}  // namespace

// A watch of the channel's socket on the main loop. It holds the channel
// weakly: a channel may go on any thread while its watch is being run.
SourceHandle BridgeChannel::watch(GIOCondition cond, GUnixFDSourceFunc fn) {
  GSource* source = g_unix_fd_source_new(fd_, cond);
  g_source_set_callback(source, G_SOURCE_FUNC(fn), new ChannelRef(weak_from_this()),
                        [](gpointer p) { delete static_cast<ChannelRef*>(p); });
  g_source_attach(source, nullptr);
  return SourceHandle::adopt(source);
}

void BridgeChannel::start() {
  std::lock_guard lk(mu_);
  if (fd_ >= 0) hangup_watch_ = watch(GIOCondition(G_IO_HUP | G_IO_ERR), &BridgeChannel::on_hangup);
}

BridgeChannel::~BridgeChannel() {
  std::lock_guard lk(mu_);
  close_locked();
}

bool BridgeChannel::is_open() const {
  std::lock_guard lk(mu_);
  return fd_ >= 0;
}

std::size_t BridgeChannel::waiting() const {
  std::lock_guard lk(mu_);
  return waiting_.unsent();
}

void BridgeChannel::close() {
  std::lock_guard lk(mu_);
  close_locked();
}

void BridgeChannel::close_locked() {
  hangup_watch_.remove();
  write_watch_.remove();
  waiting_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

BridgeChannel::Sent BridgeChannel::send(std::string_view frame, FrameKind kind,
                                        std::string_view state) {
  std::lock_guard lk(mu_);
  if (fd_ < 0 || frame.empty()) return Sent::Closed;
  const bool idle = waiting_.empty();
  if (!waiting_.offer(std::string(frame), kind, state)) return Sent::Dropped;
  if (idle) flush_locked();
  return fd_ >= 0 ? Sent::Queued : Sent::Closed;  // a socket that failed now dropped it
}

// Writes what the socket takes now, several frames a call; the rest waits
// for the socket to drain.
void BridgeChannel::flush_locked() {
  constexpr std::size_t kBatch = 64;
  while (fd_ >= 0 && !waiting_.empty()) {
    iovec parts[kBatch];
    std::size_t count = 0;
    for (std::string_view piece : waiting_.front(kBatch))
      parts[count++] = {const_cast<char*>(piece.data()), piece.size()};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = count;
    const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      waiting_.taken(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!write_watch_.active()) write_watch_ = watch(G_IO_OUT, &BridgeChannel::on_writable);
      return;
    }
    close_locked();  // the page's end is gone
    return;
  }
  write_watch_.remove();
}

gboolean BridgeChannel::on_writable(gint, GIOCondition, gpointer data) noexcept {
  auto self = channel_of(data);
  if (!self) return G_SOURCE_REMOVE;
  guarded("bridge channel", [&] {
    std::lock_guard lk(self->mu_);
    self->flush_locked();  // removes this watch once nothing waits
  });
  return G_SOURCE_CONTINUE;
}

gboolean BridgeChannel::on_hangup(gint, GIOCondition, gpointer data) noexcept {
  if (auto self = channel_of(data)) self->close();
  return G_SOURCE_REMOVE;
}

// ---------------------------------------------------------------- a view's channels

void BridgeChannels::prune_locked() {
  std::erase_if(list_, [](const auto& c) { return !c->is_open(); });
}

Result<std::shared_ptr<BridgeChannel>> BridgeChannels::open(uint64_t token, int& peer) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
    return err(std::string("no channel for the page: ") + std::strerror(errno));
  auto channel = std::make_shared<BridgeChannel>(token, pair[0]);
  channel->start();
  std::lock_guard lk(mu_);
  prune_locked();
  // The same page asking again has dropped its old end.
  std::erase_if(list_, [&](const auto& c) { return c->token() == token; });
  if (list_.size() >= kMax) list_.erase(list_.begin());
  list_.push_back(channel);
  peer = pair[1];
  return channel;
}

std::shared_ptr<BridgeChannel> BridgeChannels::find(uint64_t token) const {
  std::lock_guard lk(mu_);
  for (const auto& c : list_)
    if (c->token() == token && c->is_open()) return c;
  return nullptr;
}

std::size_t BridgeChannels::open_count() const {
  std::lock_guard lk(mu_);
  return static_cast<std::size_t>(
      std::count_if(list_.begin(), list_.end(), [](const auto& c) { return c->is_open(); }));
}

bool BridgeChannels::send_all(std::string_view frame, FrameKind kind, std::string_view state) {
  std::vector<std::shared_ptr<BridgeChannel>> targets;
  {
    std::lock_guard lk(mu_);
    prune_locked();
    targets = list_;
  }
  bool dropped = false;
  for (const auto& c : targets)
    dropped |= c->send(frame, kind, state) == BridgeChannel::Sent::Dropped;
  return dropped;
}

void BridgeChannels::close_all() {
  std::vector<std::shared_ptr<BridgeChannel>> gone;
  {
    std::lock_guard lk(mu_);
    gone.swap(list_);
  }
  for (const auto& c : gone) c->close();
}

namespace {

std::atomic<std::uint64_t> dropped_answer_count{0};

// The answer of one call goes back on the channel it came from, if that is
// still open (its page is gone otherwise), from whichever thread answers.
Reply::Sink reply_sink(std::weak_ptr<BridgeChannel> channel, uint64_t id) {
  return [channel = std::move(channel), id](bool ok, const std::string& text) {
    auto c = channel.lock();
    if (!c || c->send(protocol::encode_answer(id, ok, text)) != BridgeChannel::Sent::Queued)
      dropped_answer_count.fetch_add(1, std::memory_order_relaxed);
  };
}

// The part of an address its origin is read from: up to the end of its
// authority (a blob: address's inner one); none when it has no authority,
// as its origin then is opaque.
std::optional<std::string_view> origin_part(std::string_view uri) {
  std::size_t from = 0;
  if (uri.size() >= 5 && g_ascii_strncasecmp(uri.data(), "blob:", 5) == 0) from = 5;
  const std::size_t sep = uri.find("://", from);
  if (sep == std::string_view::npos ||
      uri.substr(from, sep - from).find_first_of("/?#\\") != std::string_view::npos)
    return std::nullopt;
  // '\\' ends it too: special addresses read it as '/'.
  const std::size_t end = uri.find_first_of("/?#\\", sep + 3);
  return uri.substr(0, end);
}

// The caller's origin of the address its call carries (its document's, read
// by the extension). A page calls from the same address again and again, and
// reading an address costs more than the rest of the call's own work; the
// origin depends on the address up to its authority alone, so the last few
// of those are kept (a long one is read each time). Main thread only.
CallerOrigin origin_of(std::string_view frame_uri) {
  constexpr std::size_t kKeptLength = 1024;
  static std::unordered_map<std::string, CallerOrigin> known;
  ZAV_ASSERT_GTK_THREAD();
  CallerOrigin origin;
  // A document whose origin is not its address's (a sandboxed one) calls as
  // no origin at all: no grant admits it.
  if (frame_uri == protocol::kOpaqueCaller) {
    origin.url = std::string(frame_uri);
    return origin;
  }
  if (auto part = origin_part(frame_uri)) {
    const std::string key(*part);
    auto it = known.find(key);
    if (it != known.end()) {
      origin = it->second;
    } else {
      origin = CallerOrigin::from_url(key, kLocalScheme);
      origin.url.clear();
      if (key.size() <= kKeptLength) {
        if (known.size() >= 64) known.clear();
        known.emplace(key, origin);
      }
    }
  }
  origin.url = std::string(frame_uri);
  return origin;
}

// The message's text as it came, unchecked: reading a text checks all of it
// (a large call's 64 MiB take the main thread 50 ms). What is read here is
// checked here; a call's arguments where they are read, off the main thread
// for a large one.
std::optional<std::string_view> message_text(WebKitUserMessage* message) {
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(protocol::kTextType)))
    return std::nullopt;
  const gsize size = g_variant_get_size(params);
  const auto* bytes = static_cast<const char*>(g_variant_get_data(params));
  if (!bytes || size == 0 || bytes[size - 1] != '\0') return std::nullopt;
  return std::string_view(bytes, size - 1);
}

// UTF-8 without NUL.
bool valid_text(std::string_view text) {
  return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

void answer_channel_request(NativeWebview& view, WebKitUserMessage* message) {
  auto text = message_text(message);
  auto token = text ? protocol::read_number(*text) : std::nullopt;
  auto refuse = [&](const std::string& why) {
    webkit_user_message_send_reply(
        message, webkit_user_message_new(protocol::kChannel, g_variant_new_string(why.c_str())));
  };
  if (!token) return refuse("malformed channel request");
  int peer = -1;
  auto channel = view.channels().open(*token, peer);
  if (!channel) return refuse(channel.error());
  auto fds = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new());
  GUniquePtr<GError> error;
  const bool handed = g_unix_fd_list_append(fds.get(), peer, out_ptr(error)) >= 0;
  ::close(peer);  // the list holds its own copy
  if (!handed) {
    (*channel)->close();
    return refuse(std::string("no channel for the page: ") + (error ? error->message : "fd list"));
  }
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(protocol::kChannel, g_variant_new_string(""),
                                                    fds.get()));
}

// A call's arguments in the file of its message: their size, and what
// reads them (on a worker). The file is read, never mapped: a page's web
// process that changed it meanwhile could not take the shell down, only
// spoil its own call's arguments.
struct ArgsFile {
  std::size_t size = 0;
  std::function<std::string()> fetch;
};

std::optional<ArgsFile> args_file(GUnixFDList* fds) {
  if (g_unix_fd_list_get_length(fds) != 1) return std::nullopt;
  struct OwnedFd {
    explicit OwnedFd(int f) : fd(f) {}
    int fd;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { ::close(fd); }
  };
  const int fd = g_unix_fd_list_get(fds, 0, nullptr);
  if (fd < 0) return std::nullopt;
  auto owned = std::make_shared<OwnedFd>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
  const auto size = static_cast<std::size_t>(st.st_size);
  return ArgsFile{size, [owned, size] {
                    std::string text(size, '\0');
                    std::size_t done = 0;
                    while (done < size) {
                      const ssize_t n = ::pread(owned->fd, text.data() + done, size - done,
                                                static_cast<off_t>(done));
                      if (n < 0 && errno == EINTR) continue;
                      if (n <= 0) break;
                      done += static_cast<std::size_t>(n);
                    }
                    text.resize(done);
                    return text;
                  }};
}

void take_call(App& app, NativeWebview& view, WebKitUserMessage* message) {
  auto text = message_text(message);
  auto parts = text ? protocol::decode_call(*text) : std::nullopt;
  if (parts && (!valid_text(parts->command) || !valid_text(parts->uri))) parts.reset();
  // Without its channel a call has nowhere to be answered: the page that
  // made it is gone, or never asked for one.
  auto channel = parts ? view.channels().find(parts->token) : nullptr;
  if (!channel) {
    std::fprintf(stderr, "zav-desktop: webview %s: a page call without its channel was dropped\n",
                 view.label().c_str());
    return;
  }
  Caller caller{view.window_label(), view.label(), origin_of(parts->uri)};
  Reply reply(reply_sink(channel, parts->id));
  if (GUnixFDList* fds = webkit_user_message_get_fd_list(message)) {
    // Arguments in a file: the text carries none.
    auto file = parts->args_json.empty() ? args_file(fds) : std::nullopt;
    if (!file) return reply.reject(std::string("malformed call"));
    AppBackend::handle_call(app, std::move(caller), parts->command, file->size,
                            std::move(file->fetch), std::move(reply));
    return;
  }
  // The message holds the text of the arguments, which may be read on a
  // worker: it lives until they are read.
  auto owner = std::shared_ptr<const void>(g_object_ref(message), g_object_unref);
  AppBackend::handle_call(app, std::move(caller), parts->command, parts->args_json,
                          std::move(reply), std::move(owner));
}

}  // namespace

std::uint64_t dropped_answers() { return dropped_answer_count.load(std::memory_order_relaxed); }

gboolean handle_bridge_message(App& app, NativeWebview& view, WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  if (!name) return FALSE;
  if (std::strcmp(name, protocol::kInvoke) == 0) {
    take_call(app, view, message);
    return TRUE;
  }
  if (std::strcmp(name, protocol::kChannel) == 0) {
    answer_channel_request(view, message);
    return TRUE;
  }
  return FALSE;
}

void send_bridge_event(BridgeChannels& channels, const std::string& page, const std::string& name,
                       const std::string& payload_json, const std::vector<uint64_t>& ids,
                       EventKind kind, const std::string& from) {
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr))
    return;
  const bool state = kind == EventKind::State;
  if (channels.send_all(protocol::encode_event(name, ids, payload_json),
                        state ? FrameKind::State : FrameKind::Message,
                        state ? std::string_view(name) : std::string_view()))
    std::fprintf(stderr, "zav-desktop: %s\n", dropped_event_text(page, name, from).c_str());
}

}  // namespace fw::gtk
