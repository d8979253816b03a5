#pragma once
// HTTPS downloads through the `curl` tool (base/curl_request.h): no .curlrc,
// https only, also across redirects, with a time limit and a size limit.

#include "base/curl_request.h"
#include "framework/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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
fw::Result<Fetched> https_get(const std::string& url, const FetchLimits& limits,
                              const OnPiece& on_piece = {});

// The request of one run, for tests.
base::CurlRequest fetch_request(const std::string& url, const FetchLimits& limits);

}  // namespace updates
