// The product server's /live WebSocket: answers the handshake as the test's
// script says (refuse, redirect, accept), then sends what the test controls
// push and records every frame it receives. All work of one connection runs
// on its strand; writes go out one at a time from a queue.
#include "devserver/live.h"

#include "devserver/product.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <memory>
#include <variant>

namespace devserver {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// A test that forgets to drain a connection must not grow it without bound.
constexpr std::size_t kMaxQueued = 4096;

struct Text {
  std::string s;
};
struct Binary {
  std::string s;
};
struct Ping {};
struct Close {
  std::optional<std::uint16_t> code;
  std::string reason;
};
using Out = std::variant<Text, Binary, Ping, Close>;

class LiveSession : public LiveLink, public std::enable_shared_from_this<LiveSession> {
 public:
  LiveSession(beast::tcp_stream&& stream, State& state)
      : ws_(std::move(stream)), state_(state), ping_timer_(ws_.get_executor()) {}

  void start(const http::request<http::string_body>& req, const LiveScript& script) {
    ping_ms_ = script.ping_ms;
    // The server keeps quiet unless the script asks for pings: a silent
    // server is one of the behaviours tests need.
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(30);
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    // The HTTP session's deadline still sits on the TCP stream; left there
    // it would cut every live socket once it ran out, however busy.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(t);
    greeting_ = script.greeting;
    ws_.async_accept(req, beast::bind_front_handler(&LiveSession::on_accept, shared_from_this()));
  }

  void send_text(std::string text) override { queue(Text{std::move(text)}); }
  void send_binary(std::string bytes) override { queue(Binary{std::move(bytes)}); }
  void send_ping() override { queue(Ping{}); }
  void send_close(std::optional<std::uint16_t> code, std::string reason) override {
    queue(Close{code, std::move(reason)});
  }
  void drop() override {
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      auto& sock = beast::get_lowest_layer(self->ws_).socket();
      beast::error_code ec;
      // Linger 0: the peer sees a reset, not an orderly end.
      sock.set_option(asio::socket_base::linger(true, 0), ec);
      sock.close(ec);
      self->closed_ = true;
      self->ping_timer_.cancel();
    });
  }

 private:
  void on_accept(beast::error_code ec) {
    if (ec) return;
    state_.product().add_live(weak_from_this());
    if (!greeting_.empty()) send_text(greeting_);
    do_read();
    arm_ping();
  }

  void do_read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&LiveSession::on_read, shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec) {
      closed_ = true;
      ping_timer_.cancel();
      return;
    }
    state_.product().record_frame(beast::buffers_to_string(buffer_.data()));
    buffer_.consume(buffer_.size());
    do_read();
  }

  void arm_ping() {
    if (ping_ms_ <= 0 || closed_) return;
    ping_timer_.expires_after(std::chrono::milliseconds(ping_ms_));
    ping_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      self->push(Ping{});
      self->arm_ping();
    });
  }

  void queue(Out item) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), item = std::move(item)]() mutable {
      self->push(std::move(item));
    });
  }

  // On the strand.
  void push(Out item) {
    if (closed_ || out_.size() >= kMaxQueued) return;
    out_.push_back(std::move(item));
    if (out_.size() == 1) do_write();
  }

  void do_write() {
    auto self = shared_from_this();
    auto done = [self](beast::error_code ec, std::size_t = 0) { self->on_write(ec); };
    Out& item = out_.front();
    if (auto* t = std::get_if<Text>(&item)) {
      ws_.text(true);
      ws_.async_write(asio::buffer(t->s), done);
    } else if (auto* b = std::get_if<Binary>(&item)) {
      ws_.binary(true);
      ws_.async_write(asio::buffer(b->s), done);
    } else if (std::holds_alternative<Ping>(item)) {
      ws_.async_ping({}, [self](beast::error_code ec) { self->on_write(ec); });
    } else {
      auto& c = std::get<Close>(item);
      websocket::close_reason why;
      if (c.code) {
        why.code = *c.code;
        why.reason = c.reason;
      }
      closing_ = true;
      ws_.async_close(why, [self](beast::error_code ec) { self->on_write(ec); });
    }
  }

  void on_write(beast::error_code ec) {
    if (!out_.empty()) out_.pop_front();
    if (ec || closing_) {
      closed_ = true;
      ping_timer_.cancel();
      out_.clear();
      return;
    }
    if (!out_.empty()) do_write();
  }

  websocket::stream<beast::tcp_stream> ws_;
  State& state_;
  asio::steady_timer ping_timer_;
  beast::flat_buffer buffer_;
  std::deque<Out> out_;
  std::string greeting_;
  int ping_ms_ = 0;
  bool closed_ = false;
  bool closing_ = false;
};

// A plain HTTP answer to the handshake, then the end of the connection.
void answer_and_close(beast::tcp_stream&& stream, http::response<http::string_body> res) {
  auto s = std::make_shared<beast::tcp_stream>(std::move(stream));
  auto r = std::make_shared<http::response<http::string_body>>(std::move(res));
  r->keep_alive(false);
  r->prepare_payload();
  http::async_write(*s, *r, [s, r](beast::error_code, std::size_t) {
    beast::error_code ec;
    s->socket().shutdown(tcp::socket::shutdown_send, ec);
  });
}

}  // namespace

bool is_live_request(const http::request<http::string_body>& req) {
  std::string_view target = req.target();
  std::string_view path = target.substr(0, target.find('?'));
  return path == "/live" && websocket::is_upgrade(req);
}

void serve_live(beast::tcp_stream&& stream, const http::request<http::string_body>& req,
                State& state) {
  if (state.switch_is("down", "1")) {
    beast::error_code ec;
    stream.socket().close(ec);
    return;
  }
  auto& product = state.product();
  product.record_handshake({{"target", std::string(req.target())},
                            {"cookie", std::string(req[http::field::cookie])},
                            {"host", std::string(req[http::field::host])}});
  LiveScript script = product.live_script();
  if (script.refuse_status != 0) {
    http::response<http::string_body> res{static_cast<http::status>(script.refuse_status),
                                          req.version()};
    res.body() = "refused by the test\n";
    return answer_and_close(std::move(stream), std::move(res));
  }
  if (auto to = product.take_redirect()) {
    http::response<http::string_body> res{http::status::found, req.version()};
    res.set(http::field::location, *to);
    return answer_and_close(std::move(stream), std::move(res));
  }
  std::make_shared<LiveSession>(std::move(stream), state)->start(req, script);
}

}  // namespace devserver
