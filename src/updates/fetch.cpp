#include "updates/fetch.h"

#include "framework/process.h"

#include <algorithm>
#include <optional>
#include <cctype>
#include <charconv>

namespace updates {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> to_u64(std::string_view s) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

struct Head {
  int status = 0;
  std::optional<std::uint64_t> length;
};

std::optional<Head> parse_head(std::string_view block) {
  Head h;
  auto nl = block.find("\r\n");
  std::string_view status_line = block.substr(0, nl);
  // "HTTP/1.1 200 OK", "HTTP/2 200"
  if (!status_line.starts_with("HTTP/")) return std::nullopt;
  auto sp = status_line.find(' ');
  if (sp == std::string_view::npos || status_line.size() < sp + 4) return std::nullopt;
  auto code = to_u64(status_line.substr(sp + 1, 3));
  if (!code) return std::nullopt;
  h.status = static_cast<int>(*code);
  std::string_view rest = nl == std::string_view::npos ? std::string_view{} : block.substr(nl + 2);
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = lower(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "content-length") h.length = to_u64(value);
  }
  return h;
}

}  // namespace

bool ResponseReader::feed(std::string_view chunk) {
  if (!error_.empty()) return false;
  if (in_body_) return body_piece(chunk);
  head_.append(chunk);
  // Every response of the exchange dumps its head: interim ones, followed
  // redirects and a proxy's "200 Connection established" come before the
  // final one. The head that the body follows is the final one, so a head is
  // only taken once what comes after it cannot start another.
  for (;;) {
    if (status_ != 0) {
      constexpr std::string_view kHttp = "HTTP/";
      const std::size_t n = std::min(head_.size(), kHttp.size());
      if (head_.compare(0, n, kHttp.substr(0, n)) == 0) {
        if (n < kHttp.size()) return true;  // too little to tell yet
      } else {
        return start_body();
      }
    }
    auto end = head_.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (head_.size() > kMaxHead) error_ = "the update server's answer has no end of headers";
      return error_.empty();
    }
    auto head = parse_head(std::string_view(head_).substr(0, end));
    if (!head) {
      error_ = "the update server's answer is not HTTP";
      return false;
    }
    head_.erase(0, end + 4);
    status_ = head->status;
    total_ = head->length;
  }
}

bool ResponseReader::finish() {
  if (!error_.empty()) return false;
  if (!in_body_ && status_ != 0) return start_body();
  return in_body_;
}

bool ResponseReader::start_body() {
  in_body_ = true;
  std::string first = std::move(head_);
  head_.clear();
  return first.empty() || body_piece(first);
}

bool ResponseReader::body_piece(std::string_view piece) {
  if (piece.empty()) return true;
  if (body_.size() + piece.size() > max_bytes_) {
    error_ = "the download is larger than " + std::to_string(max_bytes_) + " bytes";
    return false;
  }
  body_.append(piece);
  if (on_piece_) on_piece_(piece.size(), total_);
  return true;
}

std::vector<std::string> curl_arguments(const FetchLimits& limits) {
  return {"curl",
          // No .curlrc: only what is written here and on the pipe counts.
          "-q",
          "--config", "-",
          "--silent", "--show-error",
          "--proto", "=https", "--proto-redir", "=https",
          "--location", "--max-redirs", "5",
          "--dump-header", "-",
          "--max-time", std::to_string(limits.timeout.count()),
          "--max-filesize", std::to_string(limits.max_bytes)};
}

fw::Result<std::string> curl_config(const std::string& url) {
  std::string quoted;
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return fw::err("the address holds a control character");
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "url = \"" + quoted + "\"\n";
}

fw::Result<Fetched> https_get(const std::string& url, const FetchLimits& limits, const OnPiece& on_piece) {
  auto config = curl_config(url);
  if (!config) return fw::err(config.error());
  ResponseReader reader(limits.max_bytes, on_piece);
  fw::ProcessOptions opts;
  // curl keeps its own limit; ours is the backstop for a tool that hangs.
  opts.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(limits.timeout) + std::chrono::seconds(5);
  opts.stdin_data = *config;
  opts.capture_stderr = true;
  opts.max_output = 16 * 1024;
  opts.on_stdout = [&reader](std::string_view chunk) { return reader.feed(chunk); };
  auto run = fw::run_process(curl_arguments(limits), opts);
  if (!run) return fw::err(run.error());
  if (!reader.error().empty()) return fw::err(reader.error());
  if (run->timed_out) return fw::err("the request ran over its time limit");
  if (run->exit_code != 0) {
    std::string why(trim(run->err));
    while (!why.empty() && (why.back() == '\n')) why.pop_back();
    return fw::err(why.empty() ? "curl ended with code " + std::to_string(run->exit_code) : why);
  }
  if (!reader.finish())
    return fw::err(reader.error().empty() ? "the update server sent no answer" : reader.error());
  return Fetched{reader.status(), reader.take_body()};
}

}  // namespace updates
