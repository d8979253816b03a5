// The round-trip benchmark's second baseline, loaded into the web process
// beside the shell's own extension: the least a page call through WebKit's
// user messages costs, the road the bridge takes because it carries the
// calling frame. It defines __benchUserMessage(done) in the top frame: one
// empty message to the UI process, and done() when its empty reply is back.
// Nothing of the bridge's own work: no caller's address, no arguments, no
// checks.
#include <gmodule.h>
#include <webkit2/webkit-web-extension.h>

namespace {

constexpr const char* kName = "bench-user";

struct Pending {
  JSCValue* done;
};

void on_reply(GObject* source, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), res, nullptr);
  if (reply) g_object_unref(reply);
  JSCValue* result = jsc_value_function_call(p->done, G_TYPE_NONE);
  if (result) g_object_unref(result);
  g_object_unref(p->done);
  delete p;
}

void send(JSCValue* done, gpointer data) {
  auto* page = static_cast<WebKitWebPage*>(data);
  if (!jsc_value_is_function(done)) return;
  auto* p = new Pending{JSC_VALUE(g_object_ref(done))};
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kName, nullptr), nullptr,
                                       on_reply, p);
}

void on_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* fn = jsc_value_new_function(ctx, nullptr, G_CALLBACK(send), page, nullptr, G_TYPE_NONE,
                                        1, JSC_TYPE_VALUE);
  jsc_context_set_value(ctx, "__benchUserMessage", fn);
  g_object_unref(fn);
  g_object_unref(ctx);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension*) {
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_cleared), nullptr);
}
