/*
 * Keeps a websocket client connected to the cockpit's /live address, one connection at a time with
 * a pause between them, until the stop token fires. live_socket_loop calls live_attempt, which
 * runs an Attempt coroutine on an io_context of its own: name lookup, TLS for wss, upgrade,
 * redirects within the origin, then read_frames, which hands each text message that parses as JSON
 * to deps.deliver. ReadWatch and LiveIdle close a socket that has gone quiet. An Attempt leaves at
 * most one Ending, which live_attempt logs unless a stop was requested.
 */
#include "cockpit_link/live_socket.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/loopback.h"
#include "cockpit_link/services.h"
#include "cockpit_link/state.h"
#include "framework/env.h"
#include "framework/url.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <fcntl.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace cockpit_link {

namespace {

// An empty stored cookie counts as no session, so the log records then say have_session false.
std::optional<std::string> session_cookie(const LiveDeps& deps) {
  if (!deps.link) return std::nullopt;
  std::string v = deps.link->SESSION_COOKIE.copy();
  if (v.empty()) return std::nullopt;
  return v;
}

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

// Where one handshake goes.
struct Target {
  bool tls = false;
  std::string host;  // as the parser normalised it
  std::string port;
  std::string resource;  // path and query
  std::string origin;
};

std::optional<Target> target_of(std::string_view address) {
  auto a = base::parse_web_address(address);
  auto normal = fw::parse_absolute_url(address);
  if (!a || !normal || (a->scheme != "ws" && a->scheme != "wss") || a->host.empty())
    return std::nullopt;
  auto u = boost::urls::parse_absolute_uri(*normal);
  if (!u) return std::nullopt;
  Target t;
  t.tls = a->scheme == "wss";
  t.host = a->host;
  t.port = u->has_port() ? std::string(u->port()) : (t.tls ? "443" : "80");
  t.resource = u->encoded_path().empty() ? "/" : std::string(u->encoded_path());
  if (u->has_query()) t.resource += "?" + std::string(u->encoded_query());
  t.origin = base::url_origin(address).value_or("");
  return t;
}

// A Location header read against the address it answered.
std::optional<std::string> resolve_location(const std::string& base_address,
                                            const std::string& location) {
  auto base_url = boost::urls::parse_absolute_uri(base_address);
  auto ref = boost::urls::parse_uri_reference(location);
  if (!base_url || !ref) return std::nullopt;
  boost::urls::url out;
  if (!boost::urls::resolve(*base_url, *ref, out)) return std::nullopt;
  return std::string(out.buffer());
}

// Times out the reads of one connection by its LiveIdle. The timer's
// handler holds the watch weakly: a connection that ends frees it, and no
// handler or function keeps it alive after that.
class ReadWatch {
 public:
  ReadWatch(asio::io_context& ioc, LiveIdle& idle, std::function<void(std::int64_t)> on_stale)
      : timer_(ioc), idle_(idle), on_stale_(std::move(on_stale)) {}

  // Frames do not touch the timer; they only update the LiveIdle. When the timer fires, check()
  // tells whether the connection is stale, and if it is not, arm sets the timer again for the time
  // left. A deadline already past gives a wait of 0.
  static void arm(const std::shared_ptr<ReadWatch>& self) {
    const std::int64_t wait = self->idle_.read_deadline_ms() - self->idle_.clock().steady_ms();
    self->timer_.expires_after(std::chrono::milliseconds(std::max<std::int64_t>(wait, 0)));
    self->timer_.async_wait([weak = std::weak_ptr<ReadWatch>(self)](boost::system::error_code ec) {
      auto me = weak.lock();
      // A cancelled wait arrives with ec set, and a connection that has ended leaves nothing to
      // lock; either way idle_ must not be touched.
      if (ec || !me) return;
      if (auto idle_s = me->idle_.check()) {
        me->on_stale_(*idle_s);
        return;
      }
      arm(me);
    });
  }

 private:
  asio::steady_timer timer_;
  LiveIdle& idle_;
  std::function<void(std::int64_t)> on_stale_;
};

// How a connection ended, for its log record.
struct Ending {
  std::string kind;
  fw::Json data;
};

// One connection attempt with its redirects, meant for a single run. It keeps references to the
// deps and the io_context, so both must outlive the coroutine.
class Attempt {
 public:
  Attempt(const LiveDeps& deps, asio::io_context& ioc)
      : deps_(deps), ioc_(ioc), clock_(fw::real_clock()) {}

  // The record of this attempt's end, or none when it was stopped.
  std::optional<Ending> ending;

  asio::awaitable<void> run(std::string address, std::string host,
                            std::optional<std::string> cookie) {
    host_ = std::move(host);
    address_ = address;
    have_session_ = cookie.has_value();
    cookie_header_ = live_cookie_header(cookie);
    auto target = target_of(address);
    // The cookie never crosses the network in clear; have_session still
    // says whether there was one.
    if (!live_cookie_may_go_to(address)) cookie_header_.reset();
    if (!target) {
      ending =
          Ending{"live-socket-refused",
                 {{"error", "not a ws or wss address"}, {"host", host_}, {"stage", "request"}}};
      co_return;
    }
    // With max_redirects at 3, the redirects seen at counts 0, 1 and 2 are followed and the fourth
    // is refused, since 3 + 1 is over the limit.
    for (int redirects = 0;; ++redirects) {
      std::optional<std::string> location;
      std::string error;
      try {
        // Two statements: GCC 12 mishandles co_await inside ?:.
        if (target->tls)
          location = co_await connect_tls(*target);
        else
          location = co_await connect_plain(*target);
        if (!location) co_return;  // the connection ran and ended
      } catch (const boost::system::system_error& e) {
        // An expired stream limit and a late name lookup both arrive as Beast's timeout error, so
        // the log words them alike.
        error = e.code() == beast::error::timeout ? "timed out" : e.code().message();
      } catch (const std::exception& e) {
        error = e.what();
      }
      if (location) {
        // Redirects stay on the origin: never to another host, never from
        // wss down to ws, so the cookie goes nowhere else.
        auto next = resolve_location(address, *location);
        if (!next)
          error = "redirect to an unusable address refused";
        else if (base::url_origin(*next).value_or("") != target->origin)
          error = "redirect to another origin refused";
        else if (redirects + 1 > deps_.timings.max_redirects)
          error = "too many redirects";
        else {
          address = *next;
          address_ = address;
          target = target_of(address);
          if (target) continue;
          error = "redirect to an unusable address refused";
        }
      }
      ending = Ending{"live-socket-refused",
                      {{"error", error},
                       {"have_session", have_session_},
                       {"host", host_},
                       {"stage", "connect"}}};
      co_return;
    }
  }

 private:
  asio::awaitable<tcp::resolver::results_type> resolve(const Target& t, beast::tcp_stream& stream) {
    tcp::resolver resolver(ioc_);
    // The name lookup has no stream yet to carry a time-out: a timer
    // cancels it.
    bool lookup_late = false;
    asio::steady_timer lookup_limit(ioc_);
    lookup_limit.expires_after(deps_.timings.connect);
    lookup_limit.async_wait([&](boost::system::error_code ec) {
      if (ec) return;
      lookup_late = true;
      resolver.cancel();
    });
    boost::system::error_code lookup_ec;
    auto found = co_await resolver.async_resolve(t.host, t.port,
                                                 asio::redirect_error(use_awaitable, lookup_ec));
    lookup_limit.cancel();
    // Tested before lookup_ec, because the cancelled lookup also ends with an error, and that one
    // would hide the time-out.
    if (lookup_late) throw boost::system::system_error(beast::error::timeout);
    if (lookup_ec) throw boost::system::system_error(lookup_ec);
    // The connect gets a fresh limit of the same length, so with 10 seconds set, lookup and
    // connect together may take 20.
    stream.expires_after(deps_.timings.connect);
    co_await stream.async_connect(found, use_awaitable);
    // Asio opens its sockets without close-on-exec, and the web processes
    // inherit every descriptor that lacks it: they would hold this
    // connection open after we close it.
    if (int fd = stream.socket().native_handle(); fd >= 0)
      ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    co_return found;
  }

  // Must run before the handshake, since the decorator edits the upgrade request. The lambda holds
  // its own copy of the cookie header, and a withheld cookie simply leaves the header out.
  void decorate(auto& ws) {
    ws.set_option(
        websocket::stream_base::decorator([cookie = cookie_header_](websocket::request_type& req) {
          req.set(http::field::user_agent, "zav-desktop");
          if (cookie) req.set(http::field::cookie, *cookie);
        }));
  }

  // Answers a redirect's Location, or none once the connection has run.
  asio::awaitable<std::optional<std::string>> connect_plain(const Target& t) {
    websocket::stream<beast::tcp_stream> ws(ioc_);
    co_await resolve(t, beast::get_lowest_layer(ws));
    co_return co_await upgrade_and_read(ws, t);
  }

  asio::awaitable<std::optional<std::string>> connect_tls(const Target& t) {
    ssl::context ctx(ssl::context::tls_client);
    ctx.set_default_verify_paths();
    ctx.set_verify_mode(ssl::verify_peer);
    // verify_peer checks the certificate's chain; this callback also ties it to the host name.
    // Without it, a valid certificate for some other host would be accepted.
    ctx.set_verify_callback(ssl::host_name_verification(t.host));
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(ioc_, ctx);
    co_await resolve(t, beast::get_lowest_layer(ws));
    // Names the host in the TLS greeting, so that a server with several sites on one address can
    // choose the right certificate. It must be set before the handshake.
    if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), t.host.c_str()))
      throw std::runtime_error("cannot set the TLS server name");
    beast::get_lowest_layer(ws).expires_after(deps_.timings.handshake);
    co_await ws.next_layer().async_handshake(ssl::stream_base::client, use_awaitable);
    co_return co_await upgrade_and_read(ws, t);
  }

  template <typename Ws>
  asio::awaitable<std::optional<std::string>> upgrade_and_read(Ws& ws, const Target& t) {
    decorate(ws);
    websocket::response_type res;
    beast::get_lowest_layer(ws).expires_after(deps_.timings.handshake);
    std::string host_header = t.host;
    // The Host header names the port only when it is not the scheme's default: "h.test:8080", but
    // plain "h.test" for wss on 443.
    if (t.port != (t.tls ? "443" : "80")) host_header += ":" + t.port;
    boost::system::error_code ec;
    co_await ws.async_handshake(res, host_header, t.resource,
                                asio::redirect_error(use_awaitable, ec));
    // Beast reports an answer other than 101 as upgrade_declined and leaves the response in res. A
    // 3xx with a Location goes back to run as a value; other refusals, such as a 401, are thrown
    // below and logged there.
    if (ec == websocket::error::upgrade_declined && res.result_int() >= 300 &&
        res.result_int() < 400 && res.count(http::field::location))
      co_return std::string(res[http::field::location]);
    if (ec) throw boost::system::system_error(ec);
    // The handshake's limit would otherwise still be running and cut off a healthy connection.
    // From here on ReadWatch does the timing.
    beast::get_lowest_layer(ws).expires_never();
    co_await read_frames(ws);
    co_return std::nullopt;
  }

  template <typename Ws>
  asio::awaitable<void> read_frames(Ws& ws) {
    if (deps_.link) deps_.link->WS_CONNECTED.store(true);
    if (fw::env_set("ZAV_DEBUG")) std::printf("[live] connected %s\n", address_.c_str());
    LiveIdle idle(clock_, deps_.timings);
    // Pings and pongs do not complete async_read, so without this callback a connection that
    // carries only those would look idle.
    ws.control_callback([&idle](websocket::frame_type, beast::string_view) { idle.frame(); });
    // A longer message makes async_read fail, which ends the connection.
    ws.read_message_max(kLiveMessageMax);
    std::optional<std::int64_t> stale;
    auto watch = std::make_shared<ReadWatch>(ioc_, idle, [&](std::int64_t idle_s) {
      // Set before the close, because the close makes the pending read fail and the branch below
      // must know why.
      stale = idle_s;
      boost::system::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    });
    ReadWatch::arm(watch);

    beast::flat_buffer buffer;
    for (;;) {
      boost::system::error_code ec;
      co_await ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
      if (ec) {
        // Comes first: after the watch closes the socket, the read's own error says only that it
        // was aborted or failed, not that the server went quiet.
        if (stale) {
          ending = Ending{"live-socket-stale",
                          {{"host", host_}, {"idle_secs", std::max<std::int64_t>(*stale, 0)}}};
        } else if (ec == websocket::error::closed) {
          const auto& why = ws.reason();
          fw::Json code = nullptr, reason = nullptr;
          // A close frame may carry no code; the record then holds null for both code and reason.
          if (why.code != websocket::close_code::none) {
            code = static_cast<int>(why.code);
            reason = std::string(why.reason.c_str());
          }
          ending = Ending{"live-socket-closed",
                          {{"code", code},
                           {"have_session", have_session_},
                           {"host", host_},
                           {"reason", reason}}};
        } else if (ec != asio::error::operation_aborted || !stopped_) {
          ending = Ending{"live-socket-dropped", {{"error", ec.message()}, {"host", host_}}};
        }
        break;
      }
      // Counts binary messages and text that is not JSON as signs of life too, though neither is
      // delivered.
      idle.frame();
      if (ws.got_text()) {
        auto value = fw::parse_json(beast::buffers_to_string(buffer.data()));
        if (value && deps_.deliver) deps_.deliver(*value);
      }
      // async_read appends to the buffer, so without this the next message would be parsed
      // together with the old one.
      buffer.consume(buffer.size());
    }
    // The timer goes with the watch; nothing else holds it.
    watch.reset();
    // The callback refers to idle, a local that ends with this function, so it must be removed
    // first.
    ws.control_callback();
    if (deps_.link) deps_.link->WS_CONNECTED.store(false);
    if (fw::env_set("ZAV_DEBUG")) std::printf("[live] disconnected\n");
  }

 public:
  bool stopped_ = false;

 private:
  const LiveDeps& deps_;
  asio::io_context& ioc_;
  const fw::Clock& clock_;
  std::string host_;
  std::string address_;
  bool have_session_ = false;
  std::optional<std::string> cookie_header_;
};

}  // namespace

// Both marks start at the moment of creation, so a server that never sends a frame after the
// upgrade is timed from there.
LiveIdle::LiveIdle(const fw::Clock& clock, const LiveTimings& timings)
    : clock_(clock),
      timeout_ms_(timings.read_timeout.count()),
      stale_after_s_(timings.stale_after_s),
      last_frame_(clock.steady_ms()),
      quiet_since_(last_frame_) {}

void LiveIdle::frame() {
  last_frame_ = clock_.steady_ms();
  quiet_since_ = last_frame_;
}

// Answers the idle seconds once the connection is stale. Whole seconds are compared and must
// exceed the limit: with a limit of 90, a silence of 90,999 ms counts as 90 and passes, while
// 91,000 ms is stale.
std::optional<std::int64_t> LiveIdle::check() {
  const std::int64_t now = clock_.steady_ms();
  if (now < read_deadline_ms()) return std::nullopt;
  const std::int64_t idle_s = (now - last_frame_) / 1000;
  if (idle_s > stale_after_s_) return idle_s;
  // Starts a new wait but leaves last_frame_ alone, so the idle time keeps growing from one wait
  // to the next.
  quiet_since_ = now;
  return std::nullopt;
}

std::string live_socket_address(std::string_view cockpit) {
  std::string s(cockpit);
  replace_all(s, "https://", "wss://");
  replace_all(s, "http://", "ws://");
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s + "/live";
}

// A carriage return or line feed in the value could end the header early and start another, so a
// cookie with a control character other than tab is not sent at all.
std::optional<std::string> live_cookie_header(const std::optional<std::string>& cookie) {
  if (!cookie) return std::nullopt;
  std::string text = std::string(kSessionCookieName) + "=" + *cookie;
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return std::nullopt;
  return text;
}

bool live_cookie_may_go_to(std::string_view socket_address) {
  auto t = target_of(socket_address);
  return t && (t->tls || base::is_loopback_host(t->host));
}

// Blocks the calling thread until the connection has ended or a stop is requested.
void live_attempt(const LiveDeps& deps, const std::stop_token& stop) {
  asio::io_context ioc;
  Attempt attempt(deps, ioc);
  // If the stop was already requested, this runs at once in the constructor, and ioc.run() below
  // then returns without connecting.
  std::stop_callback on_stop(stop, [&] {
    attempt.stopped_ = true;
    ioc.stop();
  });
  asio::co_spawn(
      ioc, attempt.run(live_socket_address(cockpit_url()), cockpit_host(), session_cookie(deps)),
      [](const std::exception_ptr&) {});
  ioc.run();
  // Stopping the io_context leaves the coroutine suspended, so the store at the end of read_frames
  // may not have run.
  if (deps.link) deps.link->WS_CONNECTED.store(false);
  if (attempt.ending && !stop.stop_requested())
    base::evlog(attempt.ending->kind, attempt.ending->data);
}

void live_socket_loop(const LiveDeps& deps, const std::stop_token& stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  while (!stop.stop_requested()) {
    live_attempt(deps, stop);
    std::unique_lock lock(mu);
    // Nothing notifies cv and the predicate stays false, so the wait lasts the full pause unless
    // the stop token ends it early. The pause follows each attempt, however it ended, which keeps
    // a refusing server from being called in a tight loop.
    cv.wait_for(lock, stop, deps.timings.pause, [] { return false; });
  }
}

}  // namespace cockpit_link
