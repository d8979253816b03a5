#pragma once
// The /live WebSocket of the product server's stand-in. Internal to the
// server: the HTTP session hands an upgrade request for /live over here.

#include "devserver/state.h"

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace devserver {

bool is_live_request(const boost::beast::http::request<boost::beast::http::string_body>& req);
// Takes the connection over; the stream's executor is the connection's strand.
void serve_live(boost::beast::tcp_stream&& stream,
                const boost::beast::http::request<boost::beast::http::string_body>& req,
                State& state);

}  // namespace devserver
