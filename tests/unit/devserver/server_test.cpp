// The devserver on a real socket (loopback, a free port): what handle_request
// cannot show — the connection handling.
#include "devserver/server.h"
#include "support/eventually.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace devserver {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// gtest builds a new fixture for each test, so each has its own server, port and State. A switch
// such as down=1 set in one test cannot reach another.
class DevserverSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port, so runs side by side do not collide. start()
    // returns the port really bound.
    auto port = server_.start(0);
    ASSERT_TRUE(port) << port.error();
    ASSERT_NE(*port, 0);
  }

  // Sends raw bytes and reads until the server closes (or 5 s pass).
  std::string exchange(const std::string& bytes) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_.port()));
    asio::write(socket, asio::buffer(bytes));
    std::string reply;
    boost::system::error_code ec;
    std::array<char, 4096> chunk;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Set only after the write, which may therefore block until all bytes are sent. From here on a
    // silent server cannot hold the loop in read_some past the deadline.
    socket.non_blocking(true);
    while (std::chrono::steady_clock::now() < deadline) {
      std::size_t n = socket.read_some(asio::buffer(chunk), ec);
      // Nothing has arrived yet: wait briefly and look at the deadline again.
      if (ec == asio::error::would_block) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (ec) break;  // eof: the server closed
      reply.append(chunk.data(), n);
    }
    // If time runs out, ec holds no closing error and the test fails here. The bytes sent must
    // therefore make the server close. A reset also counts as closed, since TCP may send one when
    // a socket is closed with input still unread.
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset)
        << "server kept the socket open";
    return reply;
  }

  std::string get(const std::string& target) {
    // Without "Connection: close" HTTP/1.1 keeps the connection open, and exchange() would wait
    // out its 5 s and fail.
    return exchange("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  }

  Server server_;
};

TEST_F(DevserverSocket, ServesThePageOnLoopback) {
  std::string reply = get("/");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply.substr(0, 200);
  EXPECT_NE(reply.find("Cache-Control: no-store"), std::string::npos);
  EXPECT_NE(reply.find("window.__SHELL__"), std::string::npos);
}

TEST_F(DevserverSocket, IsNotReachableOnOtherAddressesOfTheMachine) {
  // Only 127.0.0.1 is bound: another loopback address is refused.
  asio::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  // The overload with ec returns the refusal as a value; the other one would throw. Linux treats
  // the whole 127/8 block as loopback, so a server bound to all interfaces would accept this
  // connection.
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.2"), server_.port()), ec);
  EXPECT_EQ(ec, asio::error::connection_refused);
}

TEST_F(DevserverSocket, MalformedRequestsGetA400AndTheServerCarriesOn) {
  // The first four break HTTP itself, and the server must close after its 400 unasked. The last is
  // valid HTTP with a target that cannot be decoded, so it has to ask for the close.
  const std::string bad[] = {
      "GARBAGE\r\n\r\n",
      "GET / HTTP/9.9\r\n\r\n",
      "GET / HTTP/1.1\r\nNo colon here\r\n\r\n",
      "POST /__test/report HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n",
      "GET /%zz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
  };
  for (const auto& bytes : bad) {
    SCOPED_TRACE(bytes);
    EXPECT_TRUE(exchange(bytes).starts_with("HTTP/1.1 400 ")) << "no 400";
  }
  // A new connection to the same server, after all the refusals.
  EXPECT_TRUE(get("/frame").starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_F(DevserverSocket, OversizedBodyIsRefused) {
  // Announces 999,999,999 bytes but sends one, so the refusal must come from the header alone,
  // without waiting for the body.
  std::string reply =
      exchange("POST /__test/report HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n{");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << reply.substr(0, 100);
}

TEST_F(DevserverSocket, KeepAliveServesSeveralRequestsOnOneConnection) {
  // Both requests go out in a single write. Their different statuses, 200 and 404, tell the
  // answers apart, and the second request ends the connection so that exchange() returns.
  std::string two =
      "GET /__test/reports HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /nope HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  std::string reply = exchange(two);
  auto second = reply.find("HTTP/1.1 404 ");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(second, std::string::npos);
}

TEST_F(DevserverSocket, DownClosesTheConnectionWithoutAnAnswer) {
  ASSERT_TRUE(get("/__test/switch?down=1").starts_with("HTTP/1.1 200 OK\r\n"));
  // An empty reply means closed without a byte; exchange() itself fails if the socket stays open.
  // The switch path still answers while down is set, or the next line could not turn it off.
  EXPECT_EQ(get("/"), "");
  EXPECT_TRUE(get("/__test/switch?down=0").starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(get("/").starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_F(DevserverSocket, CockpitDropResetTearsTheConnectionDown) {
  ASSERT_TRUE(get("/__test/switch?cockpit_drop=reset:1").starts_with("HTTP/1.1 200 OK\r\n"));
  // Done by hand because exchange() accepts an orderly close as well, and here only a reset will
  // do.
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_.port()));
  asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
  std::array<char, 256> chunk;
  boost::system::error_code ec;
  // A blocking read, which returns once data arrives or the connection is torn down.
  std::size_t n = socket.read_some(asio::buffer(chunk), ec);
  EXPECT_EQ(ec, asio::error::connection_reset) << n << " bytes, " << ec.message();
  EXPECT_TRUE(get("/").starts_with("HTTP/1.1 200 OK\r\n")) << "only the first is dropped";
}

TEST(DevserverServer, SecondServerOnABusyPortFailsWithTheReason) {
  Server first;
  auto port = first.start(0);
  ASSERT_TRUE(port) << port.error();
  // `first` is still alive and holds the port, so this start must fail.
  Server second;
  auto again = second.start(*port);
  ASSERT_FALSE(again);
  // The whole message is compared, including the system's own reason at its end.
  EXPECT_EQ(again.error(),
            "cannot listen on 127.0.0.1:" + std::to_string(*port) + ": Address already in use");
}

// The HTTP connection's deadline ends with the upgrade: a live socket idle
// well past it still carries the next push.
TEST(DevserverLive, AnIdleLiveSocketOutlivesTheHttpConnectionsDeadline) {
  namespace beast = boost::beast;
  using namespace std::chrono_literals;
  Server server;
  // Set before start(), so that the connection opened below already has the short deadline.
  server.state().set_stream_timeout(200ms);
  auto port = server.start(0);
  ASSERT_TRUE(port) << port.error();

  asio::io_context ioc;
  beast::websocket::stream<beast::tcp_stream> ws(ioc);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::address_v4::loopback(), *port));
  ws.handshake("127.0.0.1", "/live");
  // The client's handshake can return before the server has listed the link, so poll for it; a
  // push sent too early would reach nobody.
  test_support::eventually([&] { return !server.state().product().live_links().empty(); }, 5s, 5ms);
  ASSERT_EQ(server.state().product().live_links().size(), 1u);

  std::this_thread::sleep_for(1s);  // five deadlines
  for (auto& link : server.state().product().live_links()) link->send_text(R"({"type":"later"})");
  beast::flat_buffer buffer;
  beast::error_code ec;
  bool read = false;
  // Only queues the read; the callback runs inside run_for below. A synchronous read would hang
  // the test if the push never came.
  ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
    ec = e;
    read = true;
  });
  // Returns as soon as the read has finished, and after 5 s at the latest.
  ioc.run_for(5s);
  // Separates a push that never came from a read that failed, which the next check reports through
  // ec.
  ASSERT_TRUE(read) << "no push within 5 s";
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), R"({"type":"later"})");
}

}  // namespace
}  // namespace devserver
