/*
 * Answers HTTP requests from a table of routes, and carries CONNECT tunnels to a single local
 * port, both on listeners bound to a port the kernel picks. A request is first recorded by path,
 * with its body, and then looked up among the routes; the recorded counts and bodies are what
 * tests read back. A tunnel goes from the accept signal through a blocking read of the request
 * head to an asynchronous splice. Both classes hand their own raw pointer to GLib callbacks, so
 * the destructors shut the listeners down first. When listening fails, the error is printed and
 * the port stays 0, which `ok()` reports.
 */
#include "test_server.h"

#include <string_view>

namespace fw::gtk::test {

TestServer::TestServer(GTlsCertificate* tls) : tls_(tls != nullptr) {
  server_ =
      tls ? soup_server_new("tls-certificate", tls, nullptr) : soup_server_new(nullptr, nullptr);
  // The null path makes this the handler for every path, so unrouted ones reach it too and are
  // counted.
  soup_server_add_handler(server_, nullptr, on_request, this, nullptr);
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // Port 0 asks the kernel for a free port; the real number is read back from the server's URIs
  // after listening.
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  const auto options = tls_ ? SOUP_SERVER_LISTEN_HTTPS : SoupServerListenOptions(0);
  if (soup_server_listen(server_, address, options, &error)) {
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

std::string TestServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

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
  // Counted before the route lookup, so a path that gets a 404 still shows up in `hits()`.
  ++s->hits_[path];
  if (SoupMessageBody* body = soup_server_message_get_request_body(msg)) {
    GBytes* bytes = soup_message_body_flatten(body);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // An empty body can come with a null data pointer, hence the fallback to "" with size 0. Each
    // request overwrites the body stored for its path.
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
  // Set after the route's own headers, so it replaces any Cache-Control among them. Without it a
  // repeated load could come from a cache and never be counted.
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  // Copied because `serve()` may replace the route while the response is still being sent.
  soup_server_message_set_response(msg, r.content_type.c_str(), SOUP_MEMORY_COPY, r.body.data(),
                                   r.body.size());
}

TunnelProxy::TunnelProxy(unsigned target_port) : target_(target_port) {
  service_ = g_socket_service_new();
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  if (g_socket_listener_add_address(G_SOCKET_LISTENER(service_), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error)) {
    port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
    g_socket_service_start(service_);
  } else {
    g_printerr("tunnel proxy: %s\n", error->message);
    g_error_free(error);
  }
  g_object_unref(address);
  g_object_unref(loopback);
}

TunnelProxy::~TunnelProxy() {
  g_socket_service_stop(service_);
  // The handler holds a raw `this`, so it is disconnected in case something else still holds a
  // reference to the service.
  g_signal_handlers_disconnect_by_data(service_, this);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
}

std::string TunnelProxy::uri() const { return "http://127.0.0.1:" + std::to_string(port_); }

gboolean TunnelProxy::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                  gpointer self) {
  static_cast<TunnelProxy*>(self)->tunnel(connection);
  return TRUE;
}

// The client sends its CONNECT request at once and waits for the answer
// before it speaks TLS, so the head is read here, in the handler, under a
// socket time-out; the tunnel itself then runs on the main loop.
void TunnelProxy::tunnel(GSocketConnection* connection) {
  GSocket* socket = g_socket_connection_get_socket(connection);
  g_socket_set_timeout(socket, 5);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  std::string head;
  char c = 0;
  // One byte at a time, so nothing after the blank line is consumed: those bytes belong to the
  // tunnel. A time-out, an early end or 8192 bytes without a blank line also ends the loop, and
  // leads to the 405 below.
  while (head.size() < 8192 && !head.ends_with("\r\n\r\n") &&
         g_input_stream_read(in, &c, 1, nullptr, nullptr) == 1)
    head.push_back(c);
  const std::string verb = "CONNECT ";
  if (!head.starts_with(verb) || !head.ends_with("\r\n\r\n")) {
    constexpr std::string_view kRefused = "HTTP/1.1 405 Method Not Allowed\r\n\r\n";
    g_output_stream_write_all(out, kRefused.data(), kRefused.size(), nullptr, nullptr, nullptr);
    return;
  }
  // For "CONNECT example.com:443 HTTP/1.1" the verb takes 8 characters and the next space is at
  // 23, so 15 characters from 8 give "example.com:443". Recorded before connecting, so a tunnel
  // that ends in a 502 is listed too.
  asked_.push_back(head.substr(verb.size(), head.find(' ', verb.size()) - verb.size()));
  GSocketClient* client = g_socket_client_new();
  GSocketConnection* upstream = g_socket_client_connect_to_host(
      client, "127.0.0.1", static_cast<guint16>(target_), nullptr, nullptr);
  g_object_unref(client);
  if (!upstream) {
    constexpr std::string_view kBad = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
    g_output_stream_write_all(out, kBad.data(), kBad.size(), nullptr, nullptr, nullptr);
    return;
  }
  constexpr std::string_view kOk = "HTTP/1.1 200 Connection established\r\n\r\n";
  g_output_stream_write_all(out, kOk.data(), kOk.size(), nullptr, nullptr, nullptr);
  // Back to no time-out: an open tunnel may stay idle for longer than the 5 seconds allowed for
  // the head.
  g_socket_set_timeout(socket, 0);
  // The splice holds both connections until either side ends.
  g_io_stream_splice_async(
      G_IO_STREAM(connection), G_IO_STREAM(upstream),
      GIOStreamSpliceFlags(G_IO_STREAM_SPLICE_CLOSE_STREAM1 | G_IO_STREAM_SPLICE_CLOSE_STREAM2),
      G_PRIORITY_DEFAULT, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) { g_io_stream_splice_finish(result, nullptr); },
      nullptr);
  g_object_unref(upstream);
}

}  // namespace fw::gtk::test
