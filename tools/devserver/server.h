#pragma once
// The devserver on a socket: listens on 127.0.0.1 only, one strand per
// connection, answering through handle_request. Runs on threads of its own,
// so a test can hold it in-process next to what it tests.

#include "devserver/state.h"
#include "framework/result.h"

#include <cstdint>
#include <memory>
#include <string>

namespace devserver {

class Server {
 public:
  Server();
  ~Server();  // stops
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds 127.0.0.1:`port` (0 picks a free port) and starts serving on
  // `threads` threads. Answers the bound port. Call once.
  fw::Result<std::uint16_t> start(std::uint16_t port, int threads = 2);
  // The same over TLS with the certificate chain and key of these PEM files
  // (the update host's stand-in). Call once, in place of start().
  fw::Result<std::uint16_t> start_tls(std::uint16_t port, const std::string& cert_chain_pem,
                                      const std::string& key_pem, int threads = 2);
  // Stops serving and joins the threads; open connections are dropped.
  void stop();

  std::uint16_t port() const;
  State& state() { return state_; }
  const State& state() const { return state_; }

 private:
  struct Impl;
  State state_;  // outlives the connections that hold a reference to it
  std::unique_ptr<Impl> impl_;
};

}  // namespace devserver
