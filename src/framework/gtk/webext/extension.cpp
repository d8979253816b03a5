// The web-process extension: defines the page API (bridge.js) in the top
// frame of every page and carries its calls to the UI process as user
// messages. Child frames never get it: the API is defined only when the
// cleared window is the main frame's.
//
// Everything here runs on the web process's main thread.

#include "framework/glib_ptr.h"
#include "framework/gtk/main_thread.h"
#include "framework/protocol.h"
#include "zav_bridge_files.h"

#include <gmodule.h>
#include <webkit2/webkit-web-extension.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace {

using fw::gtk::GObjectPtr;
using fw::gtk::GUniquePtr;
using fw::gtk::guarded;
using fw::gtk::out_ptr;

constexpr const char* kBridgeKey = "zav-bridge";

// The bridge of one page: which document it serves and that document's
// event dispatcher. A new main-frame document bumps the generation, so calls
// and answers of the old one go nowhere.
struct PageBridge {
  uint64_t generation = 0;
  GObjectPtr<JSCValue> dispatch;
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

// What the native sender knows: its page (weakly; the function may outlive
// it) and the document it was made for.
struct SenderData {
  GWeakRef page;
  uint64_t generation;
};

void free_sender(gpointer p) noexcept {
  auto* d = static_cast<SenderData*>(p);
  g_weak_ref_clear(&d->page);
  delete d;
}

// One call in flight: the page's promise functions.
struct PendingCall {
  GObjectPtr<JSCValue> resolve;
  GObjectPtr<JSCValue> reject;
  uint64_t generation;
};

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
  auto result = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(fn, JSC_TYPE_VALUE, arg, G_TYPE_NONE));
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

void settle(GObject* source, GAsyncResult* res, std::unique_ptr<PendingCall> call) {
  WebKitWebPage* page = WEBKIT_WEB_PAGE(source);
  GUniquePtr<GError> error;
  auto reply = GObjectPtr<WebKitUserMessage>::adopt(
      webkit_web_page_send_message_to_view_finish(page, res, out_ptr(error)));
  PageBridge* b = bridge_of(page);
  if (!b || b->generation != call->generation) return;  // the document went with its promise

  if (!reply) {
    call_with_text(call->reject.get(), error ? error->message : "the call was not answered");
    return;
  }
  GVariant* params = webkit_user_message_get_parameters(reply.get());
  std::optional<fw::protocol::ReplyParts> parts;
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE(fw::protocol::kReplyType))) {
    gsize size = 0;
    const char* text = g_variant_get_string(params, &size);
    parts = fw::protocol::decode_reply(std::string_view(text, size));
  }
  if (!parts) {
    call_with_text(call->reject.get(), "malformed answer");
    return;
  }
  // The value runs to the end of the message's text, so it ends with that
  // text's NUL: no copy of a possibly large answer.
  auto value = from_json(jsc_value_get_context(call->resolve.get()), parts->value_json.data());
  call_with(parts->ok ? call->resolve.get() : call->reject.get(), value.get());
}

void on_reply(GObject* source, GAsyncResult* res, gpointer data) noexcept {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  guarded("bridge reply", [&] { settle(source, res, std::move(call)); });
}

// The address of the document whose global `ctx` is. window.location and its
// href are unforgeable, so the page cannot redefine what this reads. (The
// WebKit frame and page URIs are no substitute: the frame's is cached from
// its first document, the page's moves to a navigation's target before the
// current document is gone.)
std::string document_url(JSCContext* ctx) {
  auto global = GObjectPtr<JSCValue>::adopt(jsc_context_get_global_object(ctx));
  auto location = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(global.get(), "location"));
  std::string out;
  if (location && jsc_value_is_object(location.get())) {
    auto href = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property(location.get(), "href"));
    if (href && jsc_value_is_string(href.get())) {
      GUniquePtr<char> text(jsc_value_to_string(href.get()));
      if (text) out = text.get();
    }
  }
  jsc_context_clear_exception(ctx);
  return out;
}

// native(command, argsJson, resolve, reject): one page call to the UI process.
void native_call(const char* command, const char* args_json, JSCValue* resolve,
                 JSCValue* reject, gpointer data) {
  auto* sender = static_cast<SenderData*>(data);
  auto page = GObjectPtr<WebKitWebPage>::adopt(
      static_cast<WebKitWebPage*>(g_weak_ref_get(&sender->page)));
  if (!page) return call_with_text(reject, "the page is gone");
  PageBridge* b = bridge_of(page.get());
  // A document kept alive past its navigation must not call as its successor.
  if (!b || b->generation != sender->generation)
    return call_with_text(reject, "the page has changed");
  if (!command || !args_json || !g_utf8_validate(command, -1, nullptr) ||
      !g_utf8_validate(args_json, -1, nullptr))
    return call_with_text(reject, "malformed call");

  // The caller's address is its document's, read now: never something the page says.
  std::string uri = document_url(jsc_value_get_context(resolve));
  auto pending = std::make_unique<PendingCall>(PendingCall{
      GObjectPtr<JSCValue>::retain(resolve), GObjectPtr<JSCValue>::retain(reject), sender->generation});
  const std::string text = fw::protocol::encode_call(command, uri, args_json);
  WebKitUserMessage* message =
      webkit_user_message_new(fw::protocol::kInvoke, g_variant_new_string(text.c_str()));
  webkit_web_page_send_message_to_view(page.get(), message, nullptr, on_reply, pending.release());
}

void on_native_call(const char* command, const char* args_json, JSCValue* resolve,
                    JSCValue* reject, gpointer data) noexcept {
  guarded("bridge call", [&] { native_call(command, args_json, resolve, reject, data); });
}

void install_bridge(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A local file shown in a view is a document, not a page of ours: it gets
  // no page API.
  const char* frame_uri = webkit_frame_get_uri(frame);
  if (frame_uri && g_ascii_strncasecmp(frame_uri, "file:", 5) == 0) return;
  auto ctx = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  if (!ctx) return;
  // Cleared again without a new window object: the bridge it has stays.
  auto global = GObjectPtr<JSCValue>::adopt(jsc_context_get_global_object(ctx.get()));
  if (global && jsc_value_object_has_property(global.get(), "__SHELL__")) return;

  PageBridge& b = ensure_bridge(page);
  ++b.generation;
  b.dispatch.reset();
  std::string_view source = fw::embedded_text(zav_bridge_files(), "bridge.js");
  auto factory = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate_with_source_uri(
      ctx.get(), source.data(), static_cast<gssize>(source.size()), "zav:bridge.js", 1));
  report_exception(ctx.get(), "loading the bridge");
  if (!factory || !jsc_value_is_function(factory.get())) return;

  auto* sender = std::make_unique<SenderData>().release();
  g_weak_ref_init(&sender->page, page);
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

// A host event: handed to the current document's dispatcher as data.
gboolean page_message(WebKitWebPage* page, WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  if (!name || g_strcmp0(name, fw::protocol::kEvent) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(fw::protocol::kEventType))) return TRUE;
  PageBridge* b = bridge_of(page);
  if (!b || !b->dispatch) return TRUE;

  gsize size = 0;
  const char* text = g_variant_get_string(params, &size);
  auto parts = fw::protocol::decode_event(std::string_view(text, size));
  if (!parts) return TRUE;

  JSCContext* ctx = jsc_value_get_context(b->dispatch.get());
  // The payload runs to the end of the text (and its NUL), like an answer.
  auto payload = from_json(ctx, parts->payload_json.data());
  auto id_list = from_json(ctx, std::string(parts->ids_json).c_str());
  const std::string event(parts->name);
  auto result = GObjectPtr<JSCValue>::adopt(
      jsc_value_function_call(b->dispatch.get(), G_TYPE_STRING, event.c_str(), JSC_TYPE_VALUE,
                              payload.get(), JSC_TYPE_VALUE, id_list.get(), G_TYPE_NONE));
  report_exception(ctx, "delivering an event");
  return TRUE;
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) noexcept {
  return guarded<gboolean>("page message", FALSE, [&] { return page_message(page, message); });
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
