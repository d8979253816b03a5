#pragma once
// Plain request and response values: what handle_request sees and answers.
// They carry no socket, so every route is testable on its own.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace devserver {

struct Request {
  std::string method = "GET";                  // as sent: "GET", "POST", ...
  std::string target = "/";                    // origin form: path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The header's value, or "" when absent; `name` is matched case-blind.
  std::string header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Close the connection without answering (a server that is down).
  bool drop = false;
  // Tear the connection down with a reset, without answering.
  bool reset = false;
  // Answer only after this long (a slow server).
  std::chrono::milliseconds delay{0};
  // Bytes written to the socket as they are, then the end of the connection
  // (an answer cut short).
  std::optional<std::string> raw;
  // After `raw`, the connection is held open this long before it ends (an
  // answer that stalls halfway).
  std::chrono::milliseconds hold_open{0};

  static Response text(int status, std::string body);
  static Response json(int status, std::string body);
  static Response html(std::string body);
  static Response dropped();
  static Response reset_connection();
};

// The canned answers every area shares.
Response not_found();
Response bad_request(std::string why);
Response method_not_allowed(std::string allowed);

}  // namespace devserver
