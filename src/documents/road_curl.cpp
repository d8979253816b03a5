#include "documents/road_curl.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/folders.h"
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

// A private folder for the post's body: ours, mode 0700, no link.
fw::Result<fs::path> private_folder() {
  const fs::path dir = base::temp_dir() / ("zav-docs-" + std::to_string(::geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fw::err("the private folder cannot be made");
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0)
    return fw::err("the private folder is not ours");
  return dir;
}

std::atomic<std::uint64_t> POST_SEQ{0};

fw::Json answer_of(bool reached, int status, const std::string& body, const std::string& error) {
  if (!reached) return {{"error", error}, {"ok", false}};
  auto parsed = fw::parse_json(body);
  fw::Json obj = parsed && parsed->is_object() ? *parsed : fw::Json::object();
  auto member = [&](const char* k) { return obj.contains(k) ? obj[k] : fw::Json(nullptr); };
  return {{"error", member("error")}, {"id", member("id")}, {"ok", status >= 200 && status <= 299}};
}

}  // namespace

bool plain_http_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || is_home_override_host(host);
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

fw::Json post_illustration_pdf(const std::string& pdf, const fw::Json& meta) {
  fw::Json keys = fw::Json::array();
  if (meta.is_object())
    for (const auto& [k, v] : meta.items()) keys.push_back(k);
  base::evlog("illustration-pdf", {{"bytes", pdf.size()}, {"meta_keys", keys}});
  auto folder = private_folder();
  if (!folder) return answer_of(false, 0, {}, folder.error());
  const fs::path body = *folder / ("zav-post-" + std::to_string(::getpid()) + "-" + std::to_string(POST_SEQ++) + ".pdf");
  const int fd = ::open(body.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return answer_of(false, 0, {}, "the document cannot be staged for the post");
  std::size_t done = 0;
  while (done < pdf.size()) {
    const ssize_t n = ::write(fd, pdf.data() + done, pdf.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  struct Remove {
    fs::path p;
    ~Remove() {
      std::error_code ec;
      fs::remove(p, ec);
    }
  } remove{body};
  if (done != pdf.size()) return answer_of(false, 0, {}, "the document cannot be staged for the post");

  std::string config;
  std::string base = cockpit::cockpit_url();
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string address = base + "/api/illustration-pdf";
  for (const auto& [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
           {"url", address},
           {"header", "Content-Type: application/pdf"},
           {"header", "X-ZAV-Meta: " + fw::dump_json(meta)},
           {"data-binary", "@" + body.string()}}) {
    auto line = curl_config_line(name, value);
    if (!line) return answer_of(false, 0, {}, line.error());
    config += *line;
  }
  fw::ProcessOptions opts;
  opts.timeout = std::chrono::seconds(70);
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  opts.stdin_data = std::move(config);
  auto ran = fw::run_process({"curl", "-sS", "--globoff", "--proto", "=http,https", "--max-time", "60", "-X", "POST",
                              "-w", "%{stderr}" + std::string(kCodeMark) + "%{http_code}\n", "-K", "-"},
                             opts);
  if (!ran) return answer_of(false, 0, {}, ran.error());
  if (ran->exit_code != 0 || ran->timed_out)
    return answer_of(false, 0, {}, "the shelf could not be reached (curl " + std::to_string(ran->exit_code) + ")");
  return answer_of(true, code_from(ran->err), ran->out, {});
}

}  // namespace documents
