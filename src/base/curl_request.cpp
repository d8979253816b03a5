/*
 * Builds curl's arguments and config text, runs curl as a child process and splits its standard
 * output into response heads and body. A caller gets the config from curl_config, which can refuse
 * the request, and passes both to run_curl. While curl runs, its output goes chunk by chunk to
 * CurlReader::feed, which gathers bytes until a head is complete, lets take_head decide whether
 * another may follow, and then hands the rest to body_piece. The first error stays in the reader
 * and ends the reading. Afterwards run_curl gathers the reader's state and the process result into
 * a CurlAnswer.
 */
#include "base/curl_request.h"

#include "base/text.h"
#include "framework/process.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace base {

namespace {

// The pipe curl reads a request body from; its config comes on standard input.
constexpr int kBodyFd = 3;
constexpr std::size_t kMaxHead = std::size_t{64} * 1024;
constexpr std::string_view kHttp = "HTTP/";

// Exit codes of a transfer curl ended early: partial file, time limit,
// receive failure, size limit.
constexpr std::array<int, 4> kCutOff = {18, 28, 56, kCurlTooLarge};

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The whole text must be one decimal number: "", "-1", "12a" and a value past 64 bits all give
// none, so such a content-length counts as not announced.
std::optional<std::uint64_t> to_u64(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// "HTTP/1.1 200 OK", "HTTP/2 200 ": the three digits after the version.
std::optional<int> status_of(std::string_view line) {
  if (!line.starts_with(kHttp)) return std::nullopt;
  const auto sp = line.find(' ');
  // "HTTP/2 200" has its blank at 6 and 10 characters, just enough for three digits.
  if (sp == std::string_view::npos || line.size() < sp + 4) return std::nullopt;
  const std::string_view code = line.substr(sp + 1, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // A fourth character right after the code, as in "HTTP/1.1 2000", makes the line invalid.
  if (line.size() > sp + 4 && line[sp + 4] != ' ') return std::nullopt;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

fw::Result<std::string> config_line(std::string_view name, std::string_view value,
                                    std::string_view what) {
  if (auto why = config_text_problem(value)) return fw::err(std::string(what) + " " + *why);
  return std::string(name) + " = " + config_quote(value) + "\n";
}

}  // namespace

std::optional<std::string> config_text_problem(std::string_view text) {
  // Read as unsigned, since bytes of UTF-8 text from 0x80 up would be negative in a signed char
  // and fall below 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return std::string("holds a control character");
  return std::nullopt;
}

bool is_header_name(std::string_view name) {
  static constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kTokenMarks.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

std::string config_quote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('"');
  for (char c : value) {
    // Unescaped, a quote inside the value would end it early; a"b goes out as "a\"b".
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

fw::Result<std::string> curl_config(const CurlRequest& request) {
  auto out = config_line("url", request.url, "the address");
  if (!out) return out;
  if (!request.user_agent.empty()) {
    auto agent = config_line("user-agent", request.user_agent, "the user agent");
    if (!agent) return agent;
    *out += *agent;
  }
  for (const auto& [name, value] : request.headers) {
    // Checked before the value, so the refusal further down names only a valid token; this one
    // leaves the name out.
    if (!is_header_name(name)) return fw::err("refused a header whose name is not an HTTP token");
    std::string header = name + ": ";
    header += value;
    auto line = config_line("header", header, "refused the header " + name + ": its value");
    if (!line) return line;
    *out += *line;
  }
  return out;
}

std::vector<std::string> curl_arguments(const CurlRequest& r) {
  std::vector<std::string> argv = {r.program};
  // -q counts only as the first option.
  if (r.skip_curlrc) argv.push_back("-q");
  argv.push_back("-s");
  if (r.show_errors) argv.push_back("-S");
  // With -g curl takes brackets and braces in the address literally instead of expanding them into
  // several addresses.
  argv.insert(argv.end(), {"-g", "--proto", r.protocols, "--proto-redir", r.protocols});
  if (r.max_redirs > 0)
    argv.insert(argv.end(), {"-L", "--max-redirs", std::to_string(r.max_redirs)});
  argv.insert(argv.end(), {"--max-time", std::to_string(r.max_time.count())});
  if (r.max_filesize) argv.insert(argv.end(), {"--max-filesize", std::to_string(*r.max_filesize)});
  if (!r.method.empty()) argv.insert(argv.end(), {"-X", r.method});
  // A proxy tunnel's own answer would read as the server's.
  argv.insert(argv.end(), {"--suppress-connect-headers", "--dump-header", "-"});
  // The heads still go to standard output, so the reader sees them but no body, and its cap does
  // not bound the file.
  if (!r.output_file.empty()) argv.insert(argv.end(), {"-o", r.output_file.string()});
  // Standard input is taken by the config, hence the second pipe; --data-binary keeps line breaks
  // that -d would strip.
  if (r.body) argv.insert(argv.end(), {"--data-binary", "@/dev/fd/" + std::to_string(kBodyFd)});
  argv.insert(argv.end(), {"-K", "-"});
  return argv;
}

bool CurlReader::feed(std::string_view chunk) {
  if (!error_.empty()) return false;
  if (in_body_) return body_piece(chunk);
  pending_.append(chunk);
  for (;;) {
    // A chunk may end inside the prefix: "HT" is compared over two characters and waits for more,
    // while "<h" fails at once.
    const std::size_t n = std::min(pending_.size(), kHttp.size());
    if (pending_.compare(0, n, kHttp.substr(0, n)) != 0) {
      // What follows a head that waited for a successor is body after all.
      if (status_ != 0) break;
      error_ = "the answer is not HTTP";
      return false;
    }
    const auto end = pending_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (pending_.size() > kMaxHead) error_ = "the answer has no end of headers";
      return error_.empty();
    }
    // The block is a view into pending_, so take_head copies what it keeps before the erase below.
    if (!take_head(std::string_view(pending_).substr(0, end))) return false;
    pending_.erase(0, end + 4);
    if (in_body_) break;
    if (pending_.empty()) return true;
  }
  in_body_ = true;
  std::string rest = std::move(pending_);
  pending_.clear();
  return body_piece(rest);
}

// Each head replaces the status, fields and length of the one before, so after a followed redirect
// only the last answer's remain. Sets in_body_ when no further head is expected.
bool CurlReader::take_head(std::string_view block) {
  const auto nl = block.find("\r\n");
  auto status = status_of(block.substr(0, nl));
  if (!status) {
    error_ = "the answer is not HTTP";
    return false;
  }
  status_ = *status;
  headers_.clear();
  length_.reset();
  bool location = false;
  std::string_view rest = nl == std::string_view::npos ? std::string_view{} : block.substr(nl + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = ascii_lower(trim_blanks(line.substr(0, colon)));
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    if (name == "content-length") length_ = to_u64(value);
    if (name == "location") location = true;
    headers_.emplace_back(std::move(name), std::string(value));
  }
  // An interim answer, or a redirect curl goes on to follow, has a
  // successor; curl writes no body of either.
  const bool interim = status_ >= 100 && status_ <= 199;
  // With redirects followed, a 302 with a Location waits for the next head; a 302 without one, or
  // a 304, is final and its body begins.
  const bool followed = follows_ && location && status_ >= 300 && status_ <= 399 && status_ != 304;
  in_body_ = !interim && !followed;
  return true;
}

bool CurlReader::finish() {
  if (!error_.empty()) return false;
  // No head came, for instance because curl could not connect; error_ stays empty, so run_curl
  // reports status 0 and not a garbled answer.
  if (status_ == 0) return false;
  in_body_ = true;
  pending_.clear();  // a head cut short by the end of the transfer
  return true;
}

bool CurlReader::body_piece(std::string_view piece) {
  if (piece.empty()) return true;
  // A body of exactly max_body_ bytes passes; the piece that would exceed it is neither stored nor
  // reported to on_piece_.
  if (body_.size() + piece.size() > max_body_) {
    over_cap_ = true;
    error_ = "the answer is larger than " + std::to_string(max_body_) + " bytes";
    return false;
  }
  body_.append(piece);
  if (on_piece_) on_piece_(piece.size(), length_);
  return true;
}

bool CurlAnswer::cut_off() const {
  // The backstop is asked separately, because a curl ended by a signal has exit code -1, which is
  // not in the list.
  return timed_out || std::find(kCutOff.begin(), kCutOff.end(), exit_code) != kCutOff.end();
}

fw::Result<CurlAnswer> run_curl(const CurlRequest& request, std::string config,
                                const CurlRunOptions& options) {
  // Must be the same condition that adds -L in curl_arguments: otherwise a redirect's head would
  // be taken for the last one, or a final one would wait for a successor.
  CurlReader reader(request.max_redirs > 0, options.max_body, options.on_piece);
  fw::ProcessOptions opts;
  opts.timeout = options.backstop;
  opts.stdin_data = std::move(config);
  opts.capture_stderr = true;
  opts.max_output = std::size_t{64} * 1024;  // curl's own words; the body goes to the reader
  opts.on_stdout = [&reader](std::string_view chunk) { return reader.feed(chunk); };
  if (request.body) opts.extra_inputs.emplace(kBodyFd, *request.body);
  auto run = fw::run_process(curl_arguments(request), opts);
  if (!run) return fw::err(run.error());
  CurlAnswer answer;
  if (reader.error().empty()) (void)reader.finish();
  answer.over_cap = reader.over_cap();
  // Passing the cap sets error() too, so it is excluded here to keep the two outcomes apart.
  answer.garbled = !reader.error().empty() && !answer.over_cap;
  answer.status = reader.status();
  answer.headers = reader.headers();
  // After an error the body stays empty, so a caller never gets the part read before the cap was
  // passed.
  if (reader.error().empty()) answer.body = reader.take_body();
  answer.exit_code = run->exit_code;
  answer.timed_out = run->timed_out;
  answer.stopped = run->stopped;
  answer.said = std::move(run->err);
  answer.input_error = std::move(run->input_error);
  return answer;
}

}  // namespace base
