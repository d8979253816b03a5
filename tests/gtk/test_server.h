#pragma once
// A loopback HTTP server for test pages: libsoup's SoupServer on 127.0.0.1
// at a free port, serving fixed responses by path, plainly or over TLS; and
// a proxy that tunnels any https host to it. Their handlers run on the
// default main context, which the tests pump.

#include <libsoup/soup.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fw::gtk::test {

struct Response {
  std::string body;
  std::string content_type = "text/html; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  unsigned status = 200;
};

class TestServer {
 public:
  TestServer() : TestServer(nullptr) {}
  // Over TLS with `tls` (a certificate with its key), when given.
  explicit TestServer(GTlsCertificate* tls);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool ok() const { return port_ != 0; }
  unsigned port() const { return port_; }
  // "http://127.0.0.1:<port>" ("https://" over TLS)
  std::string origin() const;
  std::string url(const std::string& path) const { return origin() + path; }

  void serve(const std::string& path, Response r) { routes_[path] = std::move(r); }
  void page(const std::string& path, std::string html) { serve(path, Response{std::move(html)}); }
  // How many requests reached `path`.
  int hits(const std::string& path) const;
  // The body of the last request that reached `path` ("" when none).
  std::string last_body(const std::string& path) const;

 private:
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                         gpointer self);

  SoupServer* server_ = nullptr;
  unsigned port_ = 0;
  bool tls_ = false;
  std::map<std::string, Response> routes_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::string> bodies_;
};

// An HTTP proxy on 127.0.0.1 at a free port that tunnels every CONNECT,
// whatever host it names, to one loopback port. A web context told to use
// it loads a page of any https origin from a local TLS server, so a page
// can have a real site's origin while nothing leaves the machine. It runs
// on the default main context, which the tests pump.
class TunnelProxy {
 public:
  explicit TunnelProxy(unsigned target_port);
  ~TunnelProxy();
  TunnelProxy(const TunnelProxy&) = delete;
  TunnelProxy& operator=(const TunnelProxy&) = delete;

  bool ok() const { return port_ != 0; }
  // "http://127.0.0.1:<port>"
  std::string uri() const;
  // The host:port of every tunnel asked for, in order.
  const std::vector<std::string>& asked() const { return asked_; }

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer self);
  void tunnel(GSocketConnection* connection);

  GSocketService* service_ = nullptr;
  unsigned port_ = 0;
  unsigned target_;
  std::vector<std::string> asked_;
};

}  // namespace fw::gtk::test
