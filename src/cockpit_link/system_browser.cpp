/*
 * Checks addresses and hands them to the desktop's opener, run as a child process. Two paths share
 * that launcher: open_external_answer takes https only, waits and returns the outcome as JSON,
 * while open_in_system_browser also takes http and mailto, queues the launch and reports only to
 * the log. Both check the address before any process starts and pass it through redact_url before
 * logging it. open_in_system_browser_checked does no address check itself, so a new caller must
 * run one of the refusal functions first.
 */
#include "cockpit_link/system_browser.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/scrub.h"
#include "base/text.h"
#include "cockpit_link/services.h"
#include "framework/env.h"
#include "framework/process.h"
#include "framework/url.h"

namespace cockpit_link {

namespace {

bool has_control_or_blank(std::string_view text) {
  // Bytes are compared as unsigned: as negative signed values, the bytes of non-ASCII UTF-8 text
  // would count as control characters.
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

fw::Json outcome_json(const std::optional<std::string>& failure) {
  return failure ? fw::Json(*failure) : fw::Json(nullptr);
}

}  // namespace

std::optional<std::string> browser_address_refusal(
    std::string_view address, std::initializer_list<std::string_view> schemes) {
  // The scheme as written, so "HTTPS://" or " https://" never pass.
  const auto colon = address.find("://");
  // Without "://" this stays empty and matches no listed scheme, so "mailto:a" is refused here
  // along with plain text.
  const std::string_view written =
      colon == std::string_view::npos ? std::string_view() : address.substr(0, colon);
  bool known = false;
  for (auto s : schemes) known = known || written == s;
  if (!known) {
    std::string list;
    for (auto s : schemes) list += (list.empty() ? "" : " and ") + std::string(s);
    return "only " + list + " links are opened";
  }
  if (has_control_or_blank(address))
    return std::string("the link holds a blank or a control character");
  auto parsed = base::parse_web_address(address);
  if (!parsed || parsed->host.empty()) return std::string("the link names no host");
  return std::nullopt;
}

std::optional<std::string> open_in_system_browser_checked(const std::string& address,
                                                          const OpenerDeps& deps) {
  fw::ProcessOptions opts;
  opts.timeout = deps.limit;
  opts.capture_stdout = true;
  opts.capture_stderr = true;
  opts.max_output = 4096;
  // An argument vector: the address is one argument, never shell text.
  auto r = fw::run_process({deps.program, address}, opts);
  if (!r) return "could not start the launcher: " + r.error();
  // Tested before the exit code, so a run that hit the limit is never reported as a success,
  // whatever code it carries.
  if (r->timed_out) return std::string("the launcher did not finish in time");
  if (r->exit_code == 0) return std::nullopt;
  // The opener's bytes need not be valid UTF-8, and this text ends up in JSON answers and log
  // records.
  std::string said = fw::trim_ws(base::utf8_lossy(r->err));
  if (!said.empty()) return said;
  return "the launcher refused the link (exit " + std::to_string(r->exit_code) + ")";
}

fw::Json open_external_answer(fw::Runtime& pool, const std::string& url, const OpenerDeps& deps) {
  if (auto refusal = browser_address_refusal(url, {"https"})) {
    base::evlog("open-external-refused", fw::Json{{"url", base::redact_url(url)}});
    return fw::Json{{"ok", false}, {"reason", "refused"}, {"detail", *refusal}};
  }
  std::optional<std::string> failure;
  // Two results are nested here: the outer one tells whether the pool ran the job, the inner one
  // whether the launcher failed. Both end up in `failure`, so the log and the answer treat them
  // alike.
  auto ran = pool.block_on([url, deps] { return open_in_system_browser_checked(url, deps); });
  if (ran)
    failure = *ran;
  else
    failure = "the launcher could not be run: " + ran.error();
  base::evlog("open-external", fw::Json{{"url", base::redact_url(url)},
                                        {"ok", !failure.has_value()},
                                        {"error", outcome_json(failure)}});
  if (!failure) return fw::Json{{"ok", true}};
  return fw::Json{{"ok", false}, {"reason", "launcher"}, {"detail", *failure}};
}

std::optional<std::string> handoff_refusal(std::string_view address) {
  // A blank is harmless in one argument; control characters are not.
  for (unsigned char c : address)
    if (c < 0x20 || c == 0x7f) return std::string("the link holds a control character");
  const auto colon = address.find(':');
  const std::string scheme =
      base::ascii_lower(address.substr(0, colon == std::string_view::npos ? 0 : colon));
  // A mail address has no host, so it must return before the host check and only has to parse as
  // an absolute URL.
  if (scheme == "mailto") {
    if (!fw::parse_absolute_url(address)) return std::string("the link is not an address");
    return std::nullopt;
  }
  if (scheme != "https" && scheme != "http")
    return std::string("only web and mail links are opened");
  auto parsed = base::parse_web_address(address);
  if (!parsed || parsed->host.empty()) return std::string("the link names no host");
  return std::nullopt;
}

void open_in_system_browser(fw::App& app, const std::string& address) {
  // Whatever the caller decided, nothing that could read as an option or
  // another program's input reaches the opener.
  if (auto refusal = handoff_refusal(address)) {
    base::evlog("system-browser-open",
                fw::Json{{"url", base::redact_url(address)}, {"ok", false}, {"error", *refusal}});
    return;
  }
  // On the blocking pool: a burst of requests waits in its queue, and one
  // the full queue refuses is logged like any failed hand-off.
  auto queued = app.runtime().spawn_blocking(
      [address] {
        // Runs on a pool thread, possibly after the caller has returned, so it works on its own
        // copy of the address and does not touch the application.
        auto failure = open_in_system_browser_checked(address);
        base::evlog("system-browser-open", fw::Json{{"url", base::redact_url(address)},
                                                    {"ok", !failure.has_value()},
                                                    {"error", outcome_json(failure)}});
      },
      "system-browser");
  if (!queued)
    base::evlog("system-browser-open",
                fw::Json{{"url", base::redact_url(address)},
                         {"ok", false},
                         {"error", "the hand-off was refused: " + queued.error()}});
}

namespace command {
fw::Result<fw::Json> open_external(fw::Runtime& pool, const std::string& url) {
  return open_external_answer(pool, url);
}
}  // namespace command

}  // namespace cockpit_link
