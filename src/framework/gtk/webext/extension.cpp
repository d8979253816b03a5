// The web-process extension: defines the page API (bridge.js) in the top
// frame of every page and carries its calls to the UI process as user
// messages. Child frames never get it: the API is defined only when the
// cleared window is the main frame's.
//
// Everything here runs on the web process's main thread.

#include "framework/glib_ptr.h"
#include "framework/gtk/buses.h"
#include "framework/gtk/main_thread.h"
#include "framework/protocol.h"
#include "zav_bridge_files.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <gmodule.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using fw::gtk::GObjectPtr;
using fw::gtk::guarded;
using fw::gtk::GUniquePtr;
using fw::gtk::out_ptr;
using fw::gtk::SourceHandle;

constexpr const char* kBridgeKey = "zav-bridge";

// One call in flight: the page's promise functions.
struct PendingCall {
  GObjectPtr<JSCValue> resolve;
  GObjectPtr<JSCValue> reject;
};

// The bridge of one page: which document it serves, that document's event
// dispatcher and calls in flight, and the page's channel from the UI, which
// carries their answers and the host events. A new main-frame document bumps
// the generation, so calls and answers of the old one go nowhere.
struct PageBridge {
  uint64_t generation = 0;
  GObjectPtr<JSCValue> dispatch;
  std::unordered_map<uint64_t, PendingCall> pending;
  uint64_t next_call = 1;

  uint64_t token = 0;  // 0 until the page asks for its channel
  int fd = -1;
  SourceHandle watch;
  std::string in;       // read, not yet a whole frame
  std::string failure;  // why the page has no channel, once it is known

  PageBridge() = default;
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;
  ~PageBridge() { close_channel(); }

  void close_channel() {
    watch.remove();
    if (fd >= 0) ::close(fd);
    fd = -1;
    in.clear();
  }
};

PageBridge* bridge_of(WebKitWebPage* page) {
  return static_cast<PageBridge*>(g_object_get_data(G_OBJECT(page), kBridgeKey));
}

PageBridge& ensure_bridge(WebKitWebPage* page) {
  if (PageBridge* b = bridge_of(page)) return *b;
  auto* b = std::make_unique<PageBridge>().release();
  g_object_set_data_full(G_OBJECT(page), kBridgeKey, b,
                         [](gpointer p) { delete static_cast<PageBridge*>(p); });
  return *b;
}

// What the native sender knows: its page and main frame (weakly; the
// function may outlive them) and the document it was made for.
struct SenderData {
  GWeakRef page;
  GWeakRef frame;
  uint64_t generation;
};

void free_sender(gpointer p) noexcept {
  auto* d = static_cast<SenderData*>(p);
  g_weak_ref_clear(&d->page);
  g_weak_ref_clear(&d->frame);
  delete d;
}

void report_exception(JSCContext* ctx, const char* where) {
  if (JSCException* e = jsc_context_get_exception(ctx)) {
    GUniquePtr<char> text(jsc_exception_report(e));
    std::fprintf(stderr, "zav-desktop bridge: %s: %s\n", where, text ? text.get() : "exception");
    jsc_context_clear_exception(ctx);
  }
}

void call_with(JSCValue* fn, JSCValue* arg) {
  if (!fn || !jsc_value_is_function(fn)) return;
  JSCContext* ctx = jsc_value_get_context(fn);
  auto result =
      GObjectPtr<JSCValue>::adopt(jsc_value_function_call(fn, JSC_TYPE_VALUE, arg, G_TYPE_NONE));
  report_exception(ctx, "settling a call");
}

void call_with_text(JSCValue* fn, const char* text) {
  if (!fn || !jsc_value_is_function(fn)) return;
  auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(jsc_value_get_context(fn), text));
  call_with(fn, value.get());
}

GObjectPtr<JSCValue> from_json(JSCContext* ctx, const char* json) {
  auto v = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(ctx, json));
  if (!v) {
    jsc_context_clear_exception(ctx);
    v = GObjectPtr<JSCValue>::adopt(jsc_value_new_null(ctx));
  }
  return v;
}

// An answer from the channel: settles its call, if it still waits (a new
// document drops the calls of the one before).
void settle(PageBridge& b, const fw::protocol::AnswerParts& answer) {
  auto it = b.pending.find(answer.id);
  if (it == b.pending.end()) return;
  PendingCall call = std::move(it->second);
  b.pending.erase(it);
  // The value runs to the end of its frame, whose copy ends with a NUL: no
  // second copy of a possibly large answer.
  auto value = from_json(jsc_value_get_context(call.resolve.get()), answer.value_json.data());
  call_with(answer.ok ? call.resolve.get() : call.reject.get(), value.get());
}

// A host event: handed to the current document's dispatcher as data.
void deliver(PageBridge& b, const fw::protocol::EventParts& event) {
  if (!b.dispatch) return;
  GObjectPtr<JSCValue> dispatch = b.dispatch;  // the listener may replace the document
  JSCContext* ctx = jsc_value_get_context(dispatch.get());
  // The payload runs to the end of the frame (and its NUL), like an answer.
  auto payload = from_json(ctx, event.payload_json.data());
  auto id_list = from_json(ctx, std::string(event.ids_json).c_str());
  const std::string name(event.name);
  auto result = GObjectPtr<JSCValue>::adopt(
      jsc_value_function_call(dispatch.get(), G_TYPE_STRING, name.c_str(), JSC_TYPE_VALUE,
                              payload.get(), JSC_TYPE_VALUE, id_list.get(), G_TYPE_NONE));
  report_exception(ctx, "delivering an event");
}

// The page can no longer hear the UI: its calls in flight fail, and so do
// those it makes from now on.
void fail_channel(PageBridge& b, const std::string& why) {
  b.close_channel();
  if (b.failure.empty()) b.failure = why;
  auto pending = std::move(b.pending);
  b.pending.clear();
  for (auto& [id, call] : pending) call_with_text(call.reject.get(), b.failure.c_str());
}

// Frames taken in one turn of the loop: the rest waits for the next, so a
// long backlog leaves the page's own work its turns.
constexpr std::size_t kReadPerTurn = std::size_t{256} << 10;

gboolean read_channel(WebKitWebPage* page) {
  auto keep = GObjectPtr<WebKitWebPage>::retain(page);  // a listener may close the page
  PageBridge* b = bridge_of(page);
  if (!b || b->fd < 0) return G_SOURCE_REMOVE;
  char chunk[64 * 1024];
  std::size_t got = 0;
  bool ended = false;
  while (got < kReadPerTurn) {
    const ssize_t n = ::recv(b->fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      b->in.append(chunk, static_cast<std::size_t>(n));
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    ended = true;
    break;
  }
  // Whole frames out first: what a listener does may read the channel again.
  std::vector<std::string> frames;
  std::string_view rest(b->in), body;
  fw::protocol::Take took;
  while ((took = fw::protocol::take_frame(rest, body)) == fw::protocol::Take::Frame)
    frames.emplace_back(body);
  // Bytes that are no frame end the channel: nothing after them can be read.
  const bool torn = took == fw::protocol::Take::Bad;
  b->in.erase(0, b->in.size() - rest.size());

  for (const auto& body : frames) {
    b = bridge_of(page);
    if (!b) return G_SOURCE_REMOVE;
    auto parts = fw::protocol::decode_frame(body);
    if (parts.answer)
      settle(*b, *parts.answer);
    else if (parts.event)
      deliver(*b, *parts.event);
  }
  b = bridge_of(page);
  if (!b) return G_SOURCE_REMOVE;
  if (ended || torn) {
    fail_channel(
        *b, ended ? "the shell closed the page's channel" : "a malformed message from the shell");
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_channel_data(gint, GIOCondition, gpointer page) noexcept {
  return guarded<gboolean>("bridge channel", G_SOURCE_CONTINUE,
                           [&] { return read_channel(static_cast<WebKitWebPage*>(page)); });
}

void take_channel(GObject* source, GAsyncResult* res) {
  WebKitWebPage* page = WEBKIT_WEB_PAGE(source);
  GUniquePtr<GError> error;
  auto reply = GObjectPtr<WebKitUserMessage>::adopt(
      webkit_web_page_send_message_to_view_finish(page, res, out_ptr(error)));
  PageBridge* b = bridge_of(page);
  if (!b) return;
  GUnixFDList* fds = reply ? webkit_user_message_get_fd_list(reply.get()) : nullptr;
  if (!fds || g_unix_fd_list_get_length(fds) != 1) {
    std::string why = error ? error->message : "the shell gave the page no channel";
    if (GVariant* p = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
        p && g_variant_is_of_type(p, G_VARIANT_TYPE(fw::protocol::kTextType)) &&
        *g_variant_get_string(p, nullptr))
      why = g_variant_get_string(p, nullptr);
    std::fprintf(stderr, "zav-desktop bridge: %s\n", why.c_str());
    return fail_channel(*b, why);
  }
  const int fd = g_unix_fd_list_get(fds, 0, out_ptr(error));
  if (fd < 0) return fail_channel(*b, error ? error->message : "the page's channel did not arrive");
  b->close_channel();
  b->fd = fd;
  // The page outlives its bridge data, and the watch goes with that data.
  b->watch = SourceHandle::from_id(
      g_unix_fd_add(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_channel_data, page));
}

void on_channel(GObject* source, GAsyncResult* res, gpointer) noexcept {
  guarded("bridge channel", [&] { take_channel(source, res); });
}

// Asks the UI for the page's channel: before its first document can call,
// so the request is ahead of every call on WebKit's road. A page whose
// channel failed asks again, with a new token, for its next document.
void ask_channel(WebKitWebPage* page, PageBridge& b) {
  if (b.token != 0 && b.failure.empty()) return;
  b.failure.clear();
  do {
    b.token = (uint64_t{g_random_int()} << 32) | g_random_int();
  } while (b.token == 0);
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(fw::protocol::kChannel,
                              g_variant_new_string(std::to_string(b.token).c_str())),
      nullptr, on_channel, nullptr);
}

// A script world of the extension's own: no page script runs in it, so
// what it reads of a document's window is the engine's own, whatever the
// page redefined in its world (a page may replace `self.origin` there). The
// document is the page's.
WebKitScriptWorld* private_world() {
  static WebKitScriptWorld* const world = webkit_script_world_new();
  return world;
}

GObjectPtr<JSCValue> property(JSCValue* object, const char* name) {
  if (!object || !jsc_value_is_object(object)) return {};
  return GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(object, name));
}

std::string text_of(JSCValue* value) {
  if (!value || !jsc_value_is_string(value)) return {};
  GUniquePtr<char> text(jsc_value_to_string(value));
  return text ? text.get() : std::string();
}

// The address the caller's origin is to be read from: the document's, when
// its security origin is the one its address names (a blob: address names
// the origin it wraps); else kOpaqueCaller. A document served sandboxed has
// an opaque origin whatever its address, and an about:blank one may hold
// another's origin: neither gets a grant meant for its address.
//
// Read natively, from the main frame's document, in the private world: the
// caller must be that document's window (`caller` its page-world context),
// not a window it has replaced. (The WebKit frame and page URIs are no
// substitute for the document's address: the frame's is cached from its
// first document, the page's moves to a navigation's target before the
// current document is gone.)
std::string caller_address(WebKitFrame* frame, JSCContext* caller) {
  auto opaque = [] { return std::string(fw::protocol::kOpaqueCaller); };
  if (!frame) return opaque();
  auto current = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context(frame));
  if (!current || current.get() != caller) return opaque();
  auto ctx = GObjectPtr<JSCContext>::adopt(
      webkit_frame_get_js_context_for_script_world(frame, private_world()));
  if (!ctx) return opaque();
  auto global = GObjectPtr<JSCValue>::adopt(jsc_context_get_global_object(ctx.get()));
  const std::string origin = text_of(property(global.get(), "origin").get());
  // The location's origin is the one its address names, as the engine's
  // URL parser reads it.
  auto location = property(global.get(), "location");
  std::string href = text_of(property(location.get(), "href").get());
  const std::string named = text_of(property(location.get(), "origin").get());
  jsc_context_clear_exception(ctx.get());
  if (href.empty() || origin.empty() || origin == fw::protocol::kOpaqueCaller || named != origin)
    return opaque();
  return href;
}

// Large arguments in a sealed memory file of their own, as a list of one
// descriptor; none when the file cannot be made.
GObjectPtr<GUnixFDList> args_in_file(std::string_view args) {
  const int fd = ::memfd_create("zav-call", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return {};
  std::size_t done = 0;
  while (done < args.size()) {
    const ssize_t n = ::write(fd, args.data() + done, args.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  GObjectPtr<GUnixFDList> fds;
  if (done == args.size() &&
      ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0) {
    fds = GObjectPtr<GUnixFDList>::adopt(g_unix_fd_list_new());
    if (g_unix_fd_list_append(fds.get(), fd, nullptr) < 0) fds.reset();
  }
  ::close(fd);  // the list holds its own copy
  return fds;
}

// native(command, argsJson, resolve, reject): one page call to the UI process.
void native_call(const char* command, const char* args_json, JSCValue* resolve, JSCValue* reject,
                 gpointer data) {
  auto* sender = static_cast<SenderData*>(data);
  auto page =
      GObjectPtr<WebKitWebPage>::adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(&sender->page)));
  if (!page) return call_with_text(reject, "the page is gone");
  PageBridge* b = bridge_of(page.get());
  // A document kept alive past its navigation must not call as its successor.
  if (!b || b->generation != sender->generation)
    return call_with_text(reject, "the page has changed");
  if (!command || !args_json || !g_utf8_validate(command, -1, nullptr) ||
      !g_utf8_validate(args_json, -1, nullptr))
    return call_with_text(reject, "malformed call");

  if (!b->failure.empty()) return call_with_text(reject, b->failure.c_str());
  if (std::strlen(command) + std::strlen(args_json) > fw::protocol::kMaxCall)
    return call_with_text(reject, fw::protocol::kCallTooLarge);

  // The caller's address is its document's, read now: never something the page says.
  auto frame =
      GObjectPtr<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&sender->frame)));
  const std::string uri = caller_address(frame.get(), jsc_value_get_context(resolve));
  const uint64_t id = b->next_call++;
  const std::string_view args(args_json);
  WebKitUserMessage* message = nullptr;
  if (args.size() > fw::protocol::kArgsInFile) {
    auto fds = args_in_file(args);
    if (!fds) return call_with_text(reject, "the call could not be sent");
    const std::string text = fw::protocol::encode_call(b->token, id, command, uri, {});
    message = webkit_user_message_new_with_fd_list(fw::protocol::kInvoke,
                                                   g_variant_new_string(text.c_str()), fds.get());
  } else {
    const std::string text = fw::protocol::encode_call(b->token, id, command, uri, args);
    message = webkit_user_message_new(fw::protocol::kInvoke, g_variant_new_string(text.c_str()));
  }
  b->pending.emplace(
      id, PendingCall{GObjectPtr<JSCValue>::retain(resolve), GObjectPtr<JSCValue>::retain(reject)});
  // No reply on WebKit's road: the answer comes on the page's channel.
  webkit_web_page_send_message_to_view(page.get(), message, nullptr, nullptr, nullptr);
}

void on_native_call(const char* command, const char* args_json, JSCValue* resolve, JSCValue* reject,
                    gpointer data) noexcept {
  guarded("bridge call", [&] { native_call(command, args_json, resolve, reject, data); });
}

void install_bridge(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A local file shown in a view is a document, not a page of ours: it gets
  // no page API.
  const char* frame_uri = webkit_frame_get_uri(frame);
  if (frame_uri && g_ascii_strncasecmp(frame_uri, "file:", 5) == 0) return;
  auto ctx =
      GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!ctx) return;
  // Cleared again without a new window object: the bridge it has stays.
  auto global = GObjectPtr<JSCValue>::adopt(jsc_context_get_global_object(ctx.get()));
  if (global && jsc_value_object_has_property(global.get(), "__SHELL__")) return;

  PageBridge& b = ensure_bridge(page);
  ask_channel(page, b);
  ++b.generation;
  b.dispatch.reset();
  b.pending.clear();  // the old document's promises went with it
  std::string_view source = fw::embedded_text(zav_bridge_files(), "bridge.js");
  auto factory = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate_with_source_uri(
      ctx.get(), source.data(), static_cast<gssize>(source.size()), "zav:bridge.js", 1));
  report_exception(ctx.get(), "loading the bridge");
  if (!factory || !jsc_value_is_function(factory.get())) return;

  auto* sender = std::make_unique<SenderData>().release();
  g_weak_ref_init(&sender->page, page);
  g_weak_ref_init(&sender->frame, frame);
  sender->generation = b.generation;
  auto native = GObjectPtr<JSCValue>::adopt(jsc_value_new_function(
      ctx.get(), nullptr, G_CALLBACK(on_native_call), sender, free_sender, G_TYPE_NONE, 4,
      G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE));
  auto dispatch = GObjectPtr<JSCValue>::adopt(
      jsc_value_function_call(factory.get(), JSC_TYPE_VALUE, native.get(), G_TYPE_NONE));
  report_exception(ctx.get(), "installing the bridge");
  if (dispatch && jsc_value_is_function(dispatch.get())) b.dispatch = std::move(dispatch);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
  guarded("window-object-cleared", [&] { install_bridge(world, page, frame); });
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  // The page's process must not end with a bus either; until it ends.
  static const fw::gtk::HeldBuses buses(nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
