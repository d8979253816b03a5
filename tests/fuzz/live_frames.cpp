// The live socket's frame handling: the shell's client connects to a
// loopback /live of this target's own, which accepts the upgrade and then
// writes the input as raw WebSocket bytes (frames, fragments, control
// frames, closes) and ends the connection. Every text frame that is JSON
// goes on as the shell sends it: the event `zav-push` to the cockpit page.
#include "cockpit_link/live_socket.h"
#include "cockpit_link/live_targets.h"
#include "framework/headless/headless_app.h"
#include "fuzz.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <mutex>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

struct Server {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::mutex mu;
  std::string payload;

  void set(std::string_view bytes) {
    std::lock_guard lock(mu);
    payload = std::string(bytes);
  }

  // One connection at a time, as the client makes them.
  [[noreturn]] void serve() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket(ioc);
      acceptor.accept(socket, ec);
      if (ec) continue;
      // A client that stops answering ends the connection, not the server.
      timeval limit{5, 0};
      ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      websocket::stream<tcp::socket> ws(std::move(socket));
      ws.accept(ec);
      if (ec) continue;
      std::string bytes;
      {
        std::lock_guard lock(mu);
        bytes = payload;
      }
      asio::write(ws.next_layer(), asio::buffer(bytes), ec);
      ws.next_layer().shutdown(tcp::socket::shutdown_send, ec);
      char sink[4096];
      while (!ec) ws.next_layer().read_some(asio::buffer(sink), ec);
    }
  }
};

Server* server = nullptr;
std::shared_ptr<fw::HeadlessApp> app;
cockpit_link::LiveDeps deps;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::private_environment();
  server = new Server;
  const std::string cockpit =
      "http://127.0.0.1:" + std::to_string(server->acceptor.local_endpoint().port()) + "/";
  ::setenv("ZAV_COCKPIT_URL", cockpit.c_str(), 1);
  std::thread([] { server->serve(); }).detach();

  fw::AppSpec spec;
  spec.info = {"Zav Helmora Staging", "0.1.89-11", "com.orvanel.helmora.desktop.staging"};
  app = fw::HeadlessApp::create(spec);
  auto window =
      app->create_window({.label = "main", .title = "main", .width = 1600, .height = 1000});
  if (!window) std::abort();
  fw::WebviewOptions view;
  view.label = "cockpit";
  view.url = cockpit;
  if (!(*window)->add_webview(std::move(view))) std::abort();
  deps.deliver = [](const fw::Json& push) {
    app->emit("zav-push", push, cockpit_link::push_audience);
  };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  server->set(fuzz::text(data, size));
  cockpit_link::live_attempt(deps, std::stop_token{});
  app->pump();
  return 0;
}
