/*
 * Performs one GET by running curl and turns the outcome into a status and body, or an error
 * sentence. Any HTTP status counts as a result here, so callers must judge it themselves.
 */
#include "updates/fetch.h"

#include "framework/env.h"

namespace updates {

base::CurlRequest fetch_request(const std::string& url, const FetchLimits& limits) {
  // In curl's syntax the leading "=" permits https alone instead of adding it to the default
  // protocols.
  return {.url = url,
          .protocols = "=https",
          .max_redirs = 5,
          .max_time = limits.timeout,
          .max_filesize = limits.max_bytes,
          .show_errors = true,
          .skip_curlrc = true};
}

fw::Result<Fetched> https_get(const std::string& url, const FetchLimits& limits,
                              const OnPiece& on_piece) {
  const auto request = fetch_request(url, limits);
  auto config = base::curl_config(request);
  if (!config) return fw::err(config.error());
  // curl keeps its own limit; ours is the backstop for a tool that hangs.
  auto run = base::run_curl(
      request, std::move(*config),
      {.max_body = limits.max_bytes,
       .backstop = std::chrono::duration_cast<std::chrono::milliseconds>(limits.timeout) +
                   std::chrono::seconds(5),
       .on_piece = on_piece});
  if (!run) return fw::err(run.error());
  // The specific causes are tested before the exit code, so their own sentence wins when both
  // apply.
  if (run->over_cap)
    return fw::err("the download is larger than " + std::to_string(limits.max_bytes) + " bytes");
  if (run->garbled) return fw::err("the update server's answer is not HTTP");
  if (run->timed_out) return fw::err("the request ran over its time limit");
  if (run->exit_code != 0) {
    // If curl printed nothing, its code stands in, as in "curl ended with code 28".
    std::string why = fw::trim_ws(run->said);
    return fw::err(why.empty() ? "curl ended with code " + std::to_string(run->exit_code) : why);
  }
  if (run->status == 0) return fw::err("the update server sent no answer");
  return Fetched{run->status, std::move(run->body)};
}

}  // namespace updates
