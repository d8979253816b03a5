/*
 * Sends a request to the cockpit server by running curl and turns the run into an answer with a
 * status or an error. http_call_once checks the method, holds back secrets the address may not
 * receive, waits for a slot shared by all calls and runs curl once. http_call wraps it and repeats
 * a GET or HEAD while worth_retrying accepts the outcome. The kind of an error matters, because
 * Unreachable is what leads to another try.
 */
#include "cockpit_link/http_client.h"

#include "base/address.h"
#include "base/curl_request.h"
#include "base/evlog.h"
#include "base/loopback.h"
#include "base/text.h"
#include "cockpit_link/services.h"
#include "framework/env.h"
#include "framework/shares.h"

#include <algorithm>

namespace cockpit_link {

namespace {

constexpr std::string_view kStoppedText = "the request was stopped: the shell is closing";

// The slots by page (framework/shares.h): a carrier's slow calls hold at
// most its share, and the cockpit always finds slots of its own.
fw::FairPlaces& curl_slots() {
  // Built once on first use, even when threads race for it, so all calls draw on the same slots.
  static fw::FairPlaces slots(curl_slot_bounds());
  return slots;
}

// GET and delete pass; an empty word, more than 16 letters, or a space, digit or control character
// does not.
bool is_method(std::string_view m) {
  return !m.empty() && m.size() <= 16 && std::all_of(m.begin(), m.end(), fw::ascii::is_alpha);
}

bool ieq(std::string_view a, std::string_view b) { return base::ascii_iequals(a, b); }

// Headers that carry a secret of the agent's session.
bool is_secret_header(std::string_view name) {
  return ieq(name, "cookie") || ieq(name, "x-zav-access") || ieq(name, "authorization");
}

std::string said_text(const std::string& err) {
  return base::first_chars(fw::trim_ws(base::utf8_lossy(err)), 300);
}

// Logs the failure and builds the only error in this file with the kind Unreachable, which
// worth_retrying looks for. Exit code 7 with "refused" reads "cockpit server unreachable (curl
// exit 7: refused)"; when curl said nothing, the colon part is left out.
HttpResult unreachable(std::string_view method, std::string_view path, int exit_code,
                       const std::string& err) {
  std::string said = said_text(err);
  base::evlog("host-http-failed", fw::Json{{"stage", "request"},
                                           {"method", method},
                                           {"path", log_path(path)},
                                           {"curl_exit", exit_code},
                                           {"curl_said", said}});
  std::string text = "cockpit server unreachable (curl exit " + std::to_string(exit_code);
  if (!said.empty()) text += ": " + said;
  return fw::err(fw::ErrorKind::Unreachable, text + ")");
}

}  // namespace

// Of the 16 places, 4 are own places, which leaves 12 for pages: enough for three pages at their
// full share of 4.
const fw::ShareBounds& curl_slot_bounds() {
  static const fw::ShareBounds bounds{.pot = "the cockpit server calls",
                                      .places = kMaxCurlChildren,
                                      .page_places = kPageCurlChildren,
                                      .own_places = kOwnCurlChildren,
                                      .waiting = 1024,
                                      .page_waiting = 64,
                                      .own_waiting = 64};
  return bounds;
}

// A 502 with an HTML page is worth another try; a 502 with a JSON body is not, nor is a 503
// whatever its body.
bool worth_retrying(const HttpResult& outcome) {
  if (!outcome) return outcome.error_kind() == fw::ErrorKind::Unreachable;
  const auto status = outcome->status;
  return (status == 502 || status == 504 || status == 530) && !is_json_text(outcome->body);
}

bool is_json_text(std::string_view body) {
  std::string t = fw::trim_ws(std::string(body));
  if (t.empty()) return false;
  return fw::Json::accept(t);
}

// "/a/b?x=1#y" gives "/a/b". With neither mark present, find_first_of answers npos and substr
// keeps the whole path.
std::string log_path(std::string_view path) {
  return std::string(path.substr(0, path.find_first_of("?#")));
}

bool secrets_may_go_to(std::string_view address) {
  auto a = base::parse_web_address(address);
  if (!a) return false;
  if (a->scheme == "https") return true;
  if (a->scheme != "http" || !base::is_loopback_host(a->host)) return false;
  // Boost.URL 1.81 reads "127.0.0.1.evil.test" as the host 127.0.0.1 and
  // a path ".evil.test", while curl asks the name service for the whole
  // name: a plain-text secret goes only where the written authority names
  // the same host.
  std::string authority(address.substr(std::min(address.find("://"), address.size())));
  if (authority.size() >= 3) authority.erase(0, 3);
  authority = base::ascii_lower(authority.substr(0, authority.find_first_of("/?#\\")));
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  // A colon with a ']' after it belongs to an IPv6 address, not to a port: "[::1]" stays whole and
  // "[::1]:80" loses only ":80".
  if (auto colon = authority.rfind(':');
      colon != std::string::npos && authority.find(']', colon) == std::string::npos)
    authority.erase(colon);
  return authority == a->host;
}

HttpResult http_call_once(fw::App& app, std::string_view method, std::string_view path,
                          const std::optional<std::string>& body, const Headers& headers,
                          std::uint32_t max_s, const HttpDeps& deps) {
  if (!is_method(method)) return fw::err("refused an HTTP method that is not a plain word");
  std::string base_url = cockpit_url();
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  const std::string address = base_url + std::string(path);

  // Secrets only over TLS, or to this machine.
  Headers sent;
  const bool secrets_ok = secrets_may_go_to(address);
  bool withheld = false;
  for (const auto& h : headers) {
    if (is_secret_header(h.first) && !secrets_ok) {
      withheld = true;
      continue;
    }
    sent.push_back(h);
  }
  if (auto cookie = session_cookie(app)) {
    // The stored cookie follows the same address rule as the caller's secret headers, and its text
    // must also pass the config check.
    if (secrets_ok && !base::config_text_problem(*cookie))
      sent.emplace_back("Cookie", std::string(kSessionCookieName) + "=" + *cookie);
    else
      withheld = true;
  }
  // A caller's header is withheld only when the address fails, so with secrets_ok true the
  // cookie's text must be the cause. The request still goes out, without the withheld parts.
  if (withheld)
    base::evlog("host-secret-withheld",
                fw::Json{{"method", method},
                         {"path", log_path(path)},
                         {"why", secrets_ok ? "control character" : "not https"}});

  base::CurlRequest request{.program = deps.program,
                            .url = address,
                            .method = std::string(method),
                            .headers = std::move(sent),
                            .max_time = std::chrono::seconds(max_s),
                            .max_filesize = kMaxAnswerBytes,
                            .body = body};
  auto config = base::curl_config(request);
  if (!config) return fw::err(config.error());
  base::CurlRunOptions opts{
      .max_body = kMaxAnswerBytes,
      // curl's own limit ends the transfer; this one only catches a curl that hangs.
      .backstop = std::chrono::seconds(max_s) + std::chrono::seconds(10)};

  const fw::Share& share = fw::current_share();
  // Declared in the function's own scope so that it lives through run_curl below. The wait for a
  // place has its own limit: with max_s at 30, a call may wait 40 seconds before curl starts.
  fw::HeldShare slot(curl_slots(), share);
  switch (slot.take(std::chrono::steady_clock::now() + opts.backstop)) {
    case fw::FairPlaces::Taken::Yes:
      break;
    case fw::FairPlaces::Taken::PageFull:
      return fw::err(fw::page_share_full_text(curl_slot_bounds(), share.own_room));
    case fw::FairPlaces::Taken::Busy:
      return fw::err("cockpit server calls are all busy; try again");
    case fw::FairPlaces::Taken::Stopped:
      return fw::err(std::string(kStoppedText));
  }
  auto run = base::run_curl(request, std::move(*config), opts);
  if (!run) {
    base::evlog("host-http-failed", fw::Json{{"stage", "spawn"},
                                             {"method", method},
                                             {"path", log_path(path)},
                                             {"error", run.error()}});
    return fw::err("curl could not start on this machine: " + run.error());
  }
  // Ended for the shell's close, not by the server: no answer, and no sign
  // of an unreachable server.
  if (run->stopped) return fw::err(std::string(kStoppedText));
  if (!run->input_error.empty()) return fw::err(run->input_error);
  if (run->over_cap) return fw::err("cockpit server answer is larger than the shell accepts");
  // When the time-out ended the run, curl's exit code is not used and -1 is reported in its place.
  const int exit_code = run->timed_out ? -1 : run->exit_code;
  // Whatever status arrived, a cut-off body is incomplete.
  if (!run->cut_off() && !run->garbled && run->status > 0)
    return HttpAnswer{static_cast<std::uint16_t>(run->status), base::utf8_lossy(run->body)};
  return unreachable(method, path, exit_code, run->said);
}

HttpResult http_call(fw::App& app, std::string_view method, std::string_view path,
                     const std::optional<std::string>& body, const Headers& headers,
                     std::uint32_t max_s, const HttpDeps& deps) {
  if (fw::env_is("ZAV_QUIETRETRY_OFF", "1"))
    return http_call_once(app, method, path, body, headers, max_s, deps);
  const fw::Clock& clock = deps.clock ? *deps.clock : fw::real_clock();
  static constexpr std::int64_t kDelays[] = {500, 1000, 2000, 3000, 4000, 5000};
  constexpr std::int64_t kBudgetMs = 40'000;
  // Only requests that can be repeated: a POST may have done its work
  // before the answer was lost.
  const bool repeatable = ieq(method, "GET") || ieq(method, "HEAD");
  const std::int64_t start = clock.steady_ms();
  int tries = 0;
  // Turns false only where the loop gives up with a retryable outcome still in hand.
  bool recovered = true;
  HttpResult last = http_call_once(app, method, path, body, headers, max_s, deps);
  for (;;) {
    if (!repeatable || !worth_retrying(last)) break;
    const std::int64_t delay = kDelays[std::min(tries, 5)];
    // The budget limits when a retry may start, not how long it runs. If each call fails at once,
    // the delays add up to 15.5 seconds after six retries and 35.5 after ten; an eleventh would
    // start at 40.5, so the loop gives up.
    if (clock.steady_ms() - start + delay > kBudgetMs) {
      recovered = false;
      break;
    }
    // Asked to stop (the shell is closing): the last answer stands.
    if (!clock.sleep_for(std::chrono::milliseconds(delay))) {
      recovered = false;
      break;
    }
    ++tries;
    last = http_call_once(app, method, path, body, headers, max_s, deps);
  }
  if (tries > 0)
    base::evlog("host-http-quiet-retry", fw::Json{{"method", method},
                                                  {"path", log_path(path)},
                                                  {"tries", tries},
                                                  {"recovered", recovered}});
  return last;
}

// Goes out as a POST, so http_call makes one attempt and does not repeat it.
HttpResult post_json(fw::App& app, std::string_view path, const fw::Json& value,
                     std::uint32_t max_s, const HttpDeps& deps) {
  return http_call(app, "POST", path, fw::dump_json(value), {{"Content-Type", "application/json"}},
                   max_s, deps);
}

}  // namespace cockpit_link
