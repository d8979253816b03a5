#pragma once
// One HTTP connection. Internal to the server.

#include "devserver/http.h"
#include "devserver/state.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace devserver {

// The plain request handle_request sees: header names in lower case,
// repeated headers folded into one list.
Request to_request(const boost::beast::http::request<boost::beast::http::string_body>& in);

// Serves requests on `socket` until the peer closes, a stream times out, or
// an answer says to drop the connection. The socket's executor must be a
// strand of its own: every handler of the connection runs on it.
void serve_connection(boost::asio::ip::tcp::socket socket, State& state);
// The same over TLS: a server handshake with `tls` first.
void serve_tls_connection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
                          State& state);

}  // namespace devserver
