/*
 * Carries one connection from an accepted socket to its close: a request is read, turned into a
 * plain Request, answered through handle_request and written back, and a kept-alive connection
 * reads again only after that write. Each pending operation's handler holds a shared_ptr to the
 * session, so the session ends once no operation is left. Handlers run on the stream's strand, one
 * after another, so the members need no lock.
 */
#include "devserver/session.h"

#include "devserver/live.h"
#include "devserver/routes.h"
#include "framework/ascii.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <algorithm>

#include <chrono>
#include <memory>
#include <optional>

namespace devserver {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The shelf takes a document of up to 30 MiB, as the product server does.
constexpr std::uint64_t kBodyLimit = std::uint64_t{32} * 1024 * 1024;

using BeastRequest = http::request<http::string_body>;
using BeastResponse = http::response<http::string_body>;

BeastResponse to_beast(Response r, unsigned version, bool keep_alive, bool head) {
  BeastResponse out{static_cast<http::status>(r.status), version};
  out.set(http::field::server, "zav-devserver");
  // Tests change what a path answers from one case to the next.
  out.set(http::field::cache_control, "no-store");
  if (!r.content_type.empty()) out.set(http::field::content_type, r.content_type);
  // set replaces a field of the same name, so a header in the response wins over the ones set
  // above.
  for (auto& [name, value] : r.headers) out.set(name, value);
  out.keep_alive(keep_alive);
  if (head) {
    // HEAD gets the length without the bytes: a 5-byte body gives Content-Length: 5 and nothing
    // after the headers. prepare_payload would count the empty out.body() and announce 0.
    out.content_length(r.body.size());
  } else {
    out.body() = std::move(r.body);
    out.prepare_payload();
  }
  return out;
}

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// One connection, plain or over TLS: the same reads and writes, with a
// handshake first and a TLS close last on the second kind.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(tcp::socket&& socket, State& state) requires std::same_as<Stream, PlainStream>
      : stream_(std::move(socket)), state_(state) {}
  Session(tcp::socket&& socket, asio::ssl::context& tls,
          State& state) requires std::same_as<Stream, TlsStream> : stream_(std::move(socket), tls),
                                                                   state_(state) {}

  // Kept out of the constructor because shared_from_this works only once a shared_ptr owns the
  // session.
  void run() {
    // Start on the connection's strand.
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&Session::start, this->shared_from_this()));
  }

 private:
  void start() {
    if constexpr (std::same_as<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).expires_after(state_.stream_timeout());
      stream_.async_handshake(
          asio::ssl::stream_base::server,
          beast::bind_front_handler(&Session::on_handshake, this->shared_from_this()));
    } else {
      do_read();
    }
  }

  // After a failed handshake nothing new is started, so the socket closes with the session.
  void on_handshake(beast::error_code ec) {
    if (!ec) do_read();
  }

  // A request parser serves one message only, so each read gets a new one. buffer_ is kept, as it
  // may already hold the start of the next request.
  void do_read() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    beast::get_lowest_layer(stream_).expires_after(state_.stream_timeout());
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::on_read, this->shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == http::error::end_of_stream) return do_close();
    if (ec == http::error::body_limit) return do_write(refusal(413, "request body too large"));
    if (ec == http::error::header_limit) return do_write(refusal(431, "request header too large"));
    // Anything else the parser refused is a malformed request; errors of
    // other kinds (timeout, reset) mean the peer is gone.
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category())
      return do_write(refusal(400, "malformed request: " + ec.message()));
    if (ec) return do_close();

    BeastRequest req = parser_->release();
    // The scripted socket speaks plain ws only.
    if constexpr (std::same_as<Stream, PlainStream>)
      if (is_live_request(req)) return serve_live(std::move(stream_), req, state_);
    Response res = handle_request(to_request(req), state_);
    // Drop and reset come before the delay, so they take effect at once even when the response
    // also carries one.
    if (res.drop) return do_close();
    if (res.reset) return do_reset();
    if (res.delay.count() > 0) return do_wait(std::move(res), std::move(req));
    answer(std::move(res), req);
  }

  // A raw answer goes out byte for byte, with no status line or headers added, and the connection
  // closes afterwards whatever the request's keep-alive says.
  void answer(Response res, const BeastRequest& req) {
    if (res.raw) return do_write_raw(std::move(*res.raw), res.hold_open);
    do_write(to_beast(std::move(res), req.version(), req.keep_alive(),
                      req.method() == http::verb::head));
  }

  // A slow answer waits on a timer, not on a server thread.
  void do_wait(Response res, BeastRequest req) {
    // The delay is read before res moves into the handler. The request goes along, since answer
    // needs its version, keep-alive and method.
    timer_.expires_after(res.delay);
    beast::get_lowest_layer(stream_).expires_after(state_.stream_timeout() + res.delay);
    timer_.async_wait([self = this->shared_from_this(), res = std::move(res),
                       req = std::move(req)](beast::error_code ec) mutable {
      if (ec) return;
      self->answer(std::move(res), req);
    });
  }

  void do_write_raw(std::string bytes, std::chrono::milliseconds hold) {
    // asio::buffer only points at the bytes, so they must stay in raw_ until the write ends. With
    // a 30 s timeout and a 5 s hold, the write's deadline is 35 s; the hold itself starts on
    // timer_ after the write.
    raw_ = std::move(bytes);
    beast::get_lowest_layer(stream_).expires_after(state_.stream_timeout() + hold);
    asio::async_write(stream_, asio::buffer(raw_),
                      [self = this->shared_from_this(), hold](beast::error_code ec, std::size_t) {
                        if (ec || hold.count() <= 0) return self->do_close();
                        self->timer_.expires_after(hold);
                        self->timer_.async_wait([self](beast::error_code) { self->do_close(); });
                      });
  }

  // After a malformed request the stream cannot be trusted: answer and close.
  static BeastResponse refusal(int status, const std::string& why) {
    // The request may not have parsed, so the version is fixed at 11, HTTP/1.1. The first false
    // turns keep-alive off, which makes on_write close.
    return to_beast(Response::text(status, why + "\n"), 11, false, false);
  }

  void do_write(BeastResponse res) {
    // async_write refers to the message without copying it, so it must stay in res_ until on_write
    // runs.
    res_ = std::move(res);
    beast::get_lowest_layer(stream_).expires_after(state_.stream_timeout());
    http::async_write(
        stream_, res_,
        beast::bind_front_handler(&Session::on_write, this->shared_from_this(), res_.keep_alive()));
  }

  void on_write(bool keep_alive, beast::error_code ec, std::size_t) {
    if (ec) return;  // the stream is gone; dropping the session closes it
    if (!keep_alive) return do_close();
    do_read();
  }

  // A zero linger time makes the close send a reset, not an orderly end.
  void do_reset() {
    auto& socket = beast::get_lowest_layer(stream_).socket();
    beast::error_code ec;
    // The option must be set before the close to have any effect. Both act on the TCP socket, so
    // over TLS no closing message is sent.
    socket.set_option(asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
  }

  // On a plain stream only the sending side is shut, so the peer reads the end after the last
  // bytes; the socket closes with the session. The TLS shutdown also waits for the peer, up to the
  // deadline, and its empty handler keeps the session alive meanwhile.
  void do_close() {
    if constexpr (std::same_as<Stream, TlsStream>) {
      beast::get_lowest_layer(stream_).expires_after(state_.stream_timeout());
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  BeastResponse res_;
  std::string raw_;
  // Takes its executor from stream_, so it must be declared after it.
  asio::steady_timer timer_{stream_.get_executor()};
  State& state_;
};

}  // namespace

Request to_request(const http::request<http::string_body>& in) {
  Request out;
  out.method = std::string(in.method_string());
  out.target = std::string(in.target());
  for (const auto& field : in) {
    const std::string name = fw::ascii::lower(field.name_string());
    // Repeated headers fold into one list, as HTTP allows.
    auto [it, fresh] = out.headers.emplace(name, std::string(field.value()));
    // emplace leaves an existing entry alone, so "X-A: 1" followed by "x-a: 2" ends as x-a with
    // "1, 2".
    if (!fresh) it->second += ", " + std::string(field.value());
  }
  out.body = in.body();
  return out;
}

void serve_connection(tcp::socket socket, State& state) {
  std::make_shared<Session<PlainStream>>(std::move(socket), state)->run();
}

void serve_tls_connection(tcp::socket socket, asio::ssl::context& tls, State& state) {
  std::make_shared<Session<TlsStream>>(std::move(socket), tls, state)->run();
}

}  // namespace devserver
