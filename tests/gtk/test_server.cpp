#include "test_server.h"

namespace fw::gtk::test {

TestServer::TestServer() {
  server_ = soup_server_new(nullptr, nullptr);
  soup_server_add_handler(server_, nullptr, on_request, this, nullptr);
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  if (soup_server_listen(server_, address, SoupServerListenOptions(0), &error)) {
    GSList* uris = soup_server_get_uris(server_);
    if (uris) port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  } else {
    g_printerr("test server: %s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(address);
}

TestServer::~TestServer() {
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

std::string TestServer::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

int TestServer::hits(const std::string& path) const {
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::string TestServer::last_body(const std::string& path) const {
  auto it = bodies_.find(path);
  return it == bodies_.end() ? std::string() : it->second;
}

void TestServer::on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                            gpointer self) {
  auto* s = static_cast<TestServer*>(self);
  ++s->hits_[path];
  if (SoupMessageBody* body = soup_server_message_get_request_body(msg)) {
    GBytes* bytes = soup_message_body_flatten(body);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    s->bodies_[path].assign(data ? data : "", size);
    g_bytes_unref(bytes);
  }
  auto it = s->routes_.find(path);
  if (it == s->routes_.end()) {
    soup_server_message_set_status(msg, 404, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "missing", 7);
    return;
  }
  const Response& r = it->second;
  soup_server_message_set_status(msg, r.status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : r.headers)
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_server_message_set_response(msg, r.content_type.c_str(), SOUP_MEMORY_COPY, r.body.data(),
                                   r.body.size());
}

}  // namespace fw::gtk::test
