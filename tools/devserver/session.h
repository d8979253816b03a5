#pragma once
// One HTTP connection. Internal to the server.

#include "devserver/state.h"

#include <boost/asio/ip/tcp.hpp>

namespace devserver {

// Serves requests on `socket` until the peer closes, a stream times out, or
// an answer says to drop the connection. The socket's executor must be a
// strand of its own: every handler of the connection runs on it.
void serve_connection(boost::asio::ip::tcp::socket socket, State& state);

}  // namespace devserver
