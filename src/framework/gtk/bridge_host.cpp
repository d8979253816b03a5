#include "framework/gtk/bridge_host.h"

#include "framework/glib_ptr.h"
#include "framework/gtk/main_thread.h"
#include "framework/gtk/native_webview.h"
#include "framework/protocol.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

namespace fw::gtk {
namespace {

// The page's call message, kept until its reply is sent. WebKit objects are
// main-thread objects: a holder released elsewhere hands its reference to
// the main loop.
class HeldMessage {
 public:
  explicit HeldMessage(WebKitUserMessage* m) : msg_(GObjectPtr<WebKitUserMessage>::retain(m)) {}
  ~HeldMessage() {
    if (on_gtk_thread() || !msg_) return;
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) noexcept -> gboolean {
          g_object_unref(p);
          return G_SOURCE_REMOVE;
        },
        msg_.release(), nullptr);
  }
  HeldMessage(const HeldMessage&) = delete;
  HeldMessage& operator=(const HeldMessage&) = delete;

  void send(bool ok, const std::string& value_json) {
    ZAV_ASSERT_GTK_THREAD();
    if (!msg_ || sent_) return;
    sent_ = true;
    const std::string text = protocol::encode_reply(ok, value_json);
    webkit_user_message_send_reply(
        msg_.get(), webkit_user_message_new(protocol::kInvoke, g_variant_new_string(text.c_str())));
  }

 private:
  GObjectPtr<WebKitUserMessage> msg_;
  bool sent_ = false;
};

Reply::Sink reply_sink(App& app, WebKitUserMessage* message) {
  auto held = std::make_shared<HeldMessage>(message);
  std::weak_ptr<App> weak = app.weak_from_this();
  return [held, weak](bool ok, std::string text) {
    if (on_gtk_thread()) {
      held->send(ok, text);
      return;
    }
    if (auto a = weak.lock())
      a->post_to_main([held, ok, text = std::move(text)] { held->send(ok, text); });
  };
}

// The caller's origin of a frame address. A page calls from the same address
// again and again, and reading an address costs more than the rest of the
// call's own work; the reading depends on the text alone, so the last few
// are kept. Main thread only.
const CallerOrigin& origin_of(const std::string& frame_uri) {
  static std::unordered_map<std::string, CallerOrigin> known;
  ZAV_ASSERT_GTK_THREAD();
  auto it = known.find(frame_uri);
  if (it != known.end()) return it->second;
  if (known.size() >= 64) known.clear();
  return known.emplace(frame_uri, CallerOrigin::from_url(frame_uri, kLocalScheme)).first->second;
}

}  // namespace

gboolean handle_bridge_message(App& app, NativeWebview& view, WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  if (!name || std::strcmp(name, protocol::kInvoke) != 0) return FALSE;

  Reply reply(reply_sink(app, message));
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(protocol::kInvokeType))) {
    reply.reject("malformed call");
    return TRUE;
  }
  gsize size = 0;
  const char* text = g_variant_get_string(params, &size);
  auto parts = protocol::decode_call(std::string_view(text, size));
  if (!parts) {
    reply.reject("malformed call");
    return TRUE;
  }

  Invoke call;
  call.command = std::string(parts->command);
  // Arguments that are not JSON arrive as null: commands that need keys refuse.
  call.args = parse_json(parts->args_json).value_or(Json(nullptr));
  call.caller.window = view.window_label();
  call.caller.webview = view.label();
  call.caller.origin = origin_of(std::string(parts->uri));
  call.reply = std::move(reply);
  app.handle_invoke(std::move(call));
  return TRUE;
}

void send_bridge_event(WebKitWebView* view, const std::string& name,
                       const std::string& payload_json, const std::vector<uint64_t>& ids) {
  if (!view || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr))
    return;
  const std::string text = protocol::encode_event(name, ids, payload_json);
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(protocol::kEvent, g_variant_new_string(text.c_str())), nullptr,
      nullptr, nullptr);
}

}  // namespace fw::gtk
