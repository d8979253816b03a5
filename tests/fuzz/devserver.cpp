// The devserver's request handling: raw bytes through the HTTP parser its
// sessions use, then the route table, on a fresh server state each time.
#include "devserver/live.h"
#include "devserver/routes.h"
#include "devserver/session.h"
#include "fuzz.h"

#include <boost/beast/http/parser.hpp>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace http = boost::beast::http;
  http::request_parser<http::string_body> parser;
  parser.eager(true);
  parser.body_limit(4 * 1024 * 1024);
  boost::asio::const_buffer rest(data, size);
  boost::beast::error_code ec;
  while (rest.size() > 0 && !parser.is_done()) {
    const std::size_t used = parser.put(rest, ec);
    if (ec == http::error::need_more) break;
    if (ec) return 0;
    rest += used;
  }
  if (!parser.is_done()) {
    // As a session reads: the end of the stream before any byte is no request.
    if (!parser.got_some()) return 0;
    ec = {};
    parser.put_eof(ec);
    if (ec || !parser.is_done()) return 0;
  }
  auto req = parser.release();
  // An upgrade to /live takes the connection over: no request to answer.
  if (devserver::is_live_request(req)) return 0;
  devserver::State state;
  (void)devserver::handle_request(devserver::to_request(req), state);
  return 0;
}
