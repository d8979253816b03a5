/*
 * Finds the cockpit server and takes addresses apart. The server's address comes from the
 * environment or a built-in default, and its host is cut out of the text by url_host. url_origin
 * parses strictly instead, giving a normalized form fit for comparison. server_answers probes an
 * address with a curl child process.
 */
#include "link/address.h"

#include "context/hosts.h"
#include "framework/env.h"
#include "framework/process.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>
#include <cctype>

namespace cockpit {

std::string cockpit_url() {
  if (auto v = fw::env_get("ZAV_COCKPIT_URL")) return *v;
  return context::default_cockpit_url();
}

std::string cockpit_host() { return url_host(cockpit_url()).value_or("localhost"); }

// Cuts text without validating it, so a scheme is optional: "localhost:8080/a" loses "/a", then
// ":8080", and gives "localhost".
std::optional<std::string> url_host(std::string_view address) {
  std::string_view rest = address;
  if (auto p = address.find("://"); p != std::string_view::npos) {
    rest = address.substr(p + 3);
    if (auto q = rest.find("://"); q != std::string_view::npos) rest = rest.substr(0, q);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  rest = rest.substr(0, rest.find(':'));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> url_origin(std::string_view address) {
  // A URI with a scheme; a fragment does not change the origin.
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return std::nullopt;
  boost::urls::url u(*parsed);
  std::string scheme(u.scheme());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (scheme == "blob") {
    // A blob address carries its origin in the address inside it.
    std::string inner(u.encoded_path());
    // The inner address goes through this same function; if it has no origin, or one that is not
    // http or https, the blob counts as opaque.
    auto o = url_origin(inner);
    if (!o || (o->rfind("http://", 0) != 0 && o->rfind("https://", 0) != 0)) return "null";
    return o;
  }
  static const std::pair<const char*, const char*> kSpecial[] = {
      {"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}};
  const char* default_port = nullptr;
  for (auto& [s, p] : kSpecial)
    if (scheme == s) default_port = p;
  // Schemes outside the table, such as file or data, are opaque. Two unrelated pages can both give
  // "null", so a caller comparing origins must rule that value out.
  if (!default_port) return "null";
  if (!u.has_authority() || u.encoded_host().empty()) return std::nullopt;
  std::string host(u.encoded_host_and_port());
  std::string port(u.port());
  host = std::string(u.encoded_host());
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string out = scheme + "://" + host;
  if (!port.empty()) {
    // Leading zeros don't make another port.
    size_t nz = port.find_first_not_of('0');
    // For https, "0443" becomes "443" and is dropped as the default, "08443" is kept as ":8443",
    // and a port of only zeros becomes "0".
    std::string norm = nz == std::string::npos ? "0" : port.substr(nz);
    if (norm != default_port) out += ":" + norm;
  }
  return out;
}

bool server_answers(const std::string& address) {
  fw::ProcessOptions opts;
  opts.timeout = std::chrono::milliseconds(4000);  // curl's own limit is 2 s
  // Without curl's fail option an HTTP error status still exits with 0, so a 500 counts as an
  // answer too.
  auto r = fw::run_process({"curl", "-s", "--max-time", "2", address}, opts);
  return r && !r->timed_out && r->exit_code == 0;
}

}  // namespace cockpit
