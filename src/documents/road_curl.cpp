#include "documents/road_curl.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/folders.h"
#include "base/loopback.h"
#include "documents/pdf_tests.h"
#include "documents/road_hosts.h"
#include "framework/process.h"
#include "cockpit/services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <filesystem>

namespace documents {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kFetchLimit{60};
constexpr std::string_view kCodeMark = "\nzav-http-code:";

bool plain_http_allowed(const std::string& url) { return plain_http_host(base::url_host(url).value_or("")); }

std::uint16_t read_code(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && (text.front() == ' ' || text.front() == '+')) {
    if (text.front() == '+') {
      text.remove_prefix(1);
      break;
    }
    text.remove_prefix(1);
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return 0;
  return static_cast<std::uint16_t>(value);
}

// The HTTP code curl wrote after our mark on standard error.
std::uint16_t code_from(const std::string& err) {
  const auto at = err.rfind(kCodeMark);
  if (at == std::string::npos) return 0;
  return read_code(std::string_view(err).substr(at + kCodeMark.size()));
}

}  // namespace

bool plain_http_host(std::string_view host) {
  return base::is_loopback_host(host) || is_home_override_host(host);
}

fw::Result<std::string> curl_config_line(const std::string& name, const std::string& value) {
  std::string out = name + " = \"";
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return fw::err("a value for curl holds a control character");
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += "\"\n";
  return out;
}

std::vector<std::string> fetch_arguments(const std::string& url) {
  const bool plain = plain_http_allowed(url);
  return {"curl",
          "-sS",
          "-L",
          "--globoff",
          "--proto",
          plain ? "=http,https" : "=https",
          "--proto-redir",
          plain ? "=http,https" : "=https",
          "--max-time",
          std::to_string(kFetchLimit.count()),
          "--max-redirs",
          "10",
          "--max-filesize",
          std::to_string(kImportLimit),
          "-o",
          "-",
          "-w",
          "%{stderr}" + std::string(kCodeMark) + "%{http_code}\n",
          "-K",
          "-"};
}

fw::Result<std::string> fetch_config(const std::string& url, const std::string& cookie_header) {
  std::string config;
  const std::pair<const char*, std::string> lines[] = {
      {"url", url},
      {"user-agent", kBrowserAgent},
      {"header", "Sec-Fetch-Mode: navigate"},
      {"header", "Sec-Fetch-Dest: document"},
      {"header", "Sec-Fetch-Site: same-origin"},
      {"header", "Sec-Fetch-User: ?1"},
      {"header", "Accept: text/html,application/xhtml+xml,application/pdf,application/xml;q=0.9,*/*;q=0.8"},
      {"header", "Cookie: " + cookie_header},
  };
  for (const auto& [name, value] : lines) {
    auto line = curl_config_line(name, value);
    if (!line) return fw::err(line.error());
    config += *line;
  }
  return config;
}

fw::Result<FetchAnswer> curl_fetch(const std::string& url, const std::string& cookie_header) {
  auto config = fetch_config(url, cookie_header);
  if (!config) return fw::err(config.error());
  fw::ProcessOptions opts;
  opts.timeout = kFetchLimit + std::chrono::seconds(10);
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  opts.stdin_data = std::move(*config);
  opts.max_output = kImportLimit + 1;
  auto ran = fw::run_process(fetch_arguments(url), opts);
  FetchAnswer answer;
  if (!ran) return answer;  // curl could not be started
  answer.started = true;
  answer.finished = ran->exit_code == 0 && !ran->timed_out;
  answer.http_code = code_from(ran->err);
  answer.over_limit = ran->out.size() > kImportLimit;
  if (!answer.over_limit) answer.body = std::move(ran->out);
  return answer;
}

}  // namespace documents
