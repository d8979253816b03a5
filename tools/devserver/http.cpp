/*
 * Builds the plain response values that routes answer with and looks up request headers. The error
 * helpers go through the text factory, so they share its content type, and fields a factory does
 * not name keep their defaults.
 */
#include "devserver/http.h"

#include "framework/ascii.h"

namespace devserver {

// Only `name` is lowered, so the stored keys must already be in lower case.
std::string Request::header(std::string_view name) const {
  auto it = headers.find(fw::ascii::lower(name));
  return it == headers.end() ? std::string() : it->second;
}

Response Response::text(int status, std::string body) {
  return Response{
      .status = status, .content_type = "text/plain; charset=utf-8", .body = std::move(body)};
}

Response Response::json(int status, std::string body) {
  return Response{.status = status, .content_type = "application/json", .body = std::move(body)};
}

Response Response::html(std::string body) {
  return Response{
      .status = 200, .content_type = "text/html; charset=utf-8", .body = std::move(body)};
}

// Status 0 is no HTTP status: the flag carries the meaning.
Response Response::dropped() { return Response{.status = 0, .drop = true}; }

Response Response::reset_connection() { return Response{.status = 0, .reset = true}; }

Response not_found() { return Response::text(404, "not found\n"); }

Response bad_request(std::string why) { return Response::text(400, std::move(why) + "\n"); }

Response method_not_allowed(std::string allowed) {
  Response r = Response::text(405, "method not allowed\n");
  r.headers.emplace_back("Allow", std::move(allowed));
  return r;
}

}  // namespace devserver
