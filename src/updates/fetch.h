#pragma once
// HTTPS downloads through the `curl` tool: an argument vector of fixed
// options, the address handed over on a configuration pipe (so nothing the
// server or a setting says can become an option), https only, also across
// redirects, with a time limit and a size limit.

#include "framework/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updates {

struct FetchLimits {
  std::chrono::seconds timeout{10};
  std::uint64_t max_bytes = 512ull * 1024 * 1024;
};

// Called once for every piece of the body received, in order, with the
// piece's length and the length the response announced (none without one).
using OnPiece = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

struct Fetched {
  int status = 0;
  std::string body;
};

// One GET. An error is a sentence: the tool could not run, the transfer
// failed (curl's own message), ran over a limit, or the answer was garbled.
fw::Result<Fetched> https_get(const std::string& url, const FetchLimits& limits, const OnPiece& on_piece = {});

// The pieces of one run, for tests: the argument vector and the text that
// goes down the configuration pipe; an error for an address that cannot be
// written into a configuration line.
std::vector<std::string> curl_arguments(const FetchLimits& limits);
fw::Result<std::string> curl_config(const std::string& url);

// Reads the standard output of a run that dumps its headers in front of the
// body: the last response's status and announced length, then the body.
class ResponseReader {
 public:
  ResponseReader(std::uint64_t max_bytes, OnPiece on_piece) : max_bytes_(max_bytes), on_piece_(std::move(on_piece)) {}
  // False once the answer is garbled or over the size limit (see error()).
  bool feed(std::string_view chunk);
  // The output has ended: a head still waiting for what follows it is the
  // last one. False when nothing usable came (see error()).
  bool finish();
  bool in_body() const { return in_body_; }
  int status() const { return status_; }
  const std::string& error() const { return error_; }
  std::string take_body() { return std::move(body_); }

 private:
  bool body_piece(std::string_view piece);
  bool start_body();
  std::uint64_t max_bytes_;
  OnPiece on_piece_;
  std::string head_;
  bool in_body_ = false;
  int status_ = 0;
  std::optional<std::uint64_t> total_;
  std::string body_;
  std::string error_;
};

}  // namespace updates
