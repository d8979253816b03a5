#pragma once
// One HTTP connection. Internal to the server.

#include "devserver/state.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace devserver {

// Serves requests on `socket` until the peer closes, a stream times out, or
// an answer says to drop the connection. The socket's executor must be a
// strand of its own: every handler of the connection runs on it.
void serve_connection(boost::asio::ip::tcp::socket socket, State& state);
// The same over TLS: a server handshake with `tls` first.
void serve_tls_connection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls, State& state);

}  // namespace devserver
