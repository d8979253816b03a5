#pragma once
// Every HTTP request of the shell runs the curl tool as a child: the argument
// vector holds only fixed options, and everything a page, a server or a
// setting can influence (the address with its query, headers, cookies, the
// user agent) goes into curl's config on standard input, where no other
// local user can read it and no value can add an option of its own. curl
// dumps the headers of every response it reads on standard output before the
// body; CurlReader takes them apart.

#include "framework/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

using Headers = std::vector<std::pair<std::string, std::string>>;

// curl's exit code for a body larger than --max-filesize.
inline constexpr int kCurlTooLarge = 63;

struct CurlRequest {
  std::string program = "curl";  // found on PATH
  std::string url;
  std::string method;      // "-X"; empty: curl's own (GET, or POST with a body)
  Headers headers;         // in order, after the user agent
  std::string user_agent;  // empty: curl's own
  // The schemes curl may use, for the request and for every redirect.
  std::string protocols = "=http,https";
  int max_redirs = 0;  // above 0: redirects are followed, at most this many
  std::chrono::seconds max_time{10};
  std::optional<std::uint64_t> max_filesize;
  std::optional<std::string> body;    // sent byte for byte, on a pipe of its own
  std::filesystem::path output_file;  // empty: the body comes back on standard output
  bool show_errors = false;           // curl's own error sentence on standard error
  bool skip_curlrc = false;           // only what is written here counts
};

// None when `text` may go into the config; else why not. A control
// character (a line break among them) would end the quoted value, and curl
// reads "\r" and "\n" inside quotes back as line breaks.
std::optional<std::string> config_text_problem(std::string_view text);
// A header name: an HTTP token (RFC 9110), no colon, no blank.
bool is_header_name(std::string_view name);
// A value inside double quotes, backslash and double quote escaped.
std::string config_quote(std::string_view value);

// The config text: the address, the user agent, one line per header.
// Refuses an address, agent or header that could change the request's shape,
// naming the header (never its value).
fw::Result<std::string> curl_config(const CurlRequest& request);
// The argument vector: the program, fixed options and "-K -".
std::vector<std::string> curl_arguments(const CurlRequest& request);

// Reads curl's standard output: the head of every response, then the body.
// A head is followed by another when it is an interim answer (1xx) or a
// redirect that curl follows; any other head is the last, and every byte
// after it is body, even one that looks like a status line.
class CurlReader {
 public:
  // Called for every piece of body, with the length the last head announced.
  using OnPiece = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

  CurlReader(bool follows_redirects, std::uint64_t max_body, OnPiece on_piece = {})
      : follows_(follows_redirects), max_body_(max_body), on_piece_(std::move(on_piece)) {}
  // False once the output is garbled or the body passes its cap (error()).
  bool feed(std::string_view chunk);
  // The output has ended. A head still waiting for a successor (curl gave up
  // following a redirect) is the last one. False when no head came at all or
  // the output was garbled.
  bool finish();

  int status() const { return status_; }  // 0 while no head came
  // The last head's fields, names lower-cased, in their order.
  const Headers& headers() const { return headers_; }
  std::optional<std::uint64_t> length() const { return length_; }
  bool over_cap() const { return over_cap_; }
  const std::string& error() const { return error_; }
  std::string take_body() { return std::move(body_); }

 private:
  bool take_head(std::string_view block);
  bool body_piece(std::string_view piece);
  bool follows_;
  std::uint64_t max_body_;
  OnPiece on_piece_;
  std::string pending_;
  bool in_body_ = false;
  int status_ = 0;
  Headers headers_;
  std::optional<std::uint64_t> length_;
  std::string body_;
  bool over_cap_ = false;
  std::string error_;
};

// What one run brought back.
struct CurlAnswer {
  int status = 0;  // the last head's status; 0 when none came
  Headers headers;
  std::string body;         // empty when it went to the output file
  bool over_cap = false;    // the body passed the run's cap and was dropped
  bool garbled = false;     // standard output was not curl's dump
  int exit_code = -1;       // -1 when a signal ended curl
  bool timed_out = false;   // ended by the backstop, not by curl's own limit
  bool stopped = false;     // ended because the calling thread was asked to stop
  std::string said;         // curl's standard error
  std::string input_error;  // writing the config or the body failed
  // curl ended before the transfer did: its time or size limit, a partial
  // file, a receive failure, or the backstop.
  bool cut_off() const;
};

struct CurlRunOptions {
  std::uint64_t max_body = 64u << 20;
  // The run's own limit beyond curl's, for a curl that hangs.
  std::chrono::milliseconds backstop{10'000};
  CurlReader::OnPiece on_piece;
};

// Runs curl with `config` (from curl_config) on standard input. An error only
// when curl could not be started: the system's text.
fw::Result<CurlAnswer> run_curl(const CurlRequest& request, std::string config,
                                const CurlRunOptions& options = {});

}  // namespace base
