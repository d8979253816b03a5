/*
 * Runs an Asio TCP server on a small pool of threads and hands each accepted socket to the plain
 * or the TLS session code. `start_tls` only prepares the TLS context and then goes through
 * `start`, which binds, queues the first accept and launches the threads. From then on each accept
 * handler queues the next one, so a single accept is pending at a time. The connections share one
 * `State`, reached by reference from whichever thread runs their handler.
 */
#include "devserver/server.h"

#include "devserver/session.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>

#include <fcntl.h>

#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

namespace devserver {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Children of a process that holds the server (the shell under test) must
// not inherit its sockets.
void close_on_exec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

}  // namespace

struct Server::Impl {
  explicit Impl(State& s) : state(s) {}

  void do_accept() {
    // Each connection gets a strand of its own.
    acceptor.async_accept(asio::make_strand(ioc),
                          [this](boost::system::error_code ec, tcp::socket socket) {
                            on_accept(ec, std::move(socket));
                          });
  }

  void on_accept(boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      std::fprintf(stderr, "zav-devserver: accept failed: %s\n", ec.message().c_str());
    } else {
      close_on_exec(socket.native_handle());
      if (tls)
        serve_tls_connection(std::move(socket), *tls, state);
      else
        serve_connection(std::move(socket), state);
    }
    // Asio accepts one connection per call, so this runs after a failed accept too; without it,
    // one error would end accepting.
    do_accept();
  }

  void run_thread() {
    // A handler that throws must not take the server down with it.
    for (;;) {
      try {
        ioc.run();
        // `run()` returns normally once the context is stopped or has no work left; after an
        // exception it may simply be called again, without a restart.
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "zav-devserver: handler failed: %s\n", e.what());
      }
    }
  }

  State& state;
  std::unique_ptr<asio::ssl::context> tls;  // set: every connection speaks TLS
  // Declared after `tls` and before `acceptor`: members are destroyed in reverse, so the acceptor
  // goes before its context, and handlers still queued go before the TLS context.
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::vector<std::thread> threads;
  std::uint16_t port = 0;
};

Server::Server() : impl_(std::make_unique<Impl>(state_)) {}

Server::~Server() { stop(); }

fw::Result<std::uint16_t> Server::start(std::uint16_t port, int threads) {
  if (!impl_->threads.empty()) return fw::err("the devserver is already running");
  // Loopback only, whatever the caller asks: nothing else may reach it.
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto where = "127.0.0.1:" + std::to_string(port);
  boost::system::error_code ec;
  auto& acceptor = impl_->acceptor;
  if (acceptor.open(endpoint.protocol(), ec); ec)
    return fw::err("cannot open a socket: " + ec.message());
  close_on_exec(acceptor.native_handle());
  // A test that follows another must get the port back at once.
  if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec)
    return fw::err("cannot set SO_REUSEADDR: " + ec.message());
  if (acceptor.bind(endpoint, ec); ec)
    return fw::err("cannot listen on " + where + ": " + ec.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec)
    return fw::err("cannot listen on " + where + ": " + ec.message());
  // Port 0 lets the system choose a free port, so the real number has to be read back.
  impl_->port = acceptor.local_endpoint(ec).port();
  if (ec) return fw::err("cannot read the bound port: " + ec.message());

  // Queued before any thread starts, since `run()` returns at once when there is no work.
  impl_->do_accept();
  // A count of 0 or -2 still gives one thread.
  for (int i = 0; i < std::max(1, threads); ++i)
    impl_->threads.emplace_back([this] { impl_->run_thread(); });
  return impl_->port;
}

fw::Result<std::uint16_t> Server::start_tls(std::uint16_t port, const std::string& cert_chain_pem,
                                            const std::string& key_pem, int threads) {
  if (!impl_->threads.empty()) return fw::err("the devserver is already running");
  auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  boost::system::error_code ec;
  // Leaves TLS 1.2 and newer.
  tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                   asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                   asio::ssl::context::no_tlsv1_1);
  if (tls->use_certificate_chain_file(cert_chain_pem, ec); ec)
    return fw::err("cannot read the certificate " + cert_chain_pem + ": " + ec.message());
  if (tls->use_private_key_file(key_pem, asio::ssl::context::pem, ec); ec)
    return fw::err("cannot read the key " + key_pem + ": " + ec.message());
  // Installed only once both files have loaded, and before `start` can accept anything, as
  // `on_accept` picks the protocol by this pointer.
  impl_->tls = std::move(tls);
  return start(port, threads);
}

void Server::stop() {
  if (!impl_) return;
  // Handlers not yet begun are left unrun, but one in progress finishes, and the join waits for
  // it. Calling this from a handler would make a thread join itself.
  impl_->ioc.stop();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

std::uint16_t Server::port() const { return impl_->port; }

}  // namespace devserver
