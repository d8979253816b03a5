#include "cockpit/services.h"

#include "base/evlog.h"
#include "base/scrub.h"
#include "base/threads.h"
#include "framework/process.h"

namespace cockpit {

namespace {

// xdg-open hands over to the desktop's handler and returns; a handler that
// hangs must not keep the thread forever.
constexpr auto kOpenerLimit = std::chrono::milliseconds(30'000);

// The opener's outcome: none on success, else its error text.
std::optional<std::string> run_opener(const std::string& address) {
  fw::ProcessOptions opts;
  opts.timeout = kOpenerLimit;
  opts.capture_stderr = true;
  opts.max_output = 4096;
  // An argument vector: the address is one argument, never shell text.
  auto r = fw::run_process({"xdg-open", address}, opts);
  if (!r) return r.error();
  if (r->timed_out) return std::string("xdg-open did not finish in time");
  if (r->exit_code != 0) {
    std::string text = "xdg-open exited with code " + std::to_string(r->exit_code);
    while (!r->err.empty() && (r->err.back() == '\n' || r->err.back() == '\r')) r->err.pop_back();
    if (!r->err.empty()) text += ": " + r->err;
    return text;
  }
  return std::nullopt;
}

}  // namespace

void open_in_system_browser(fw::App& app, const std::string& address) {
  base::spawn_or_die(app, "system-browser", [address] {
    auto failure = run_opener(address);
    base::evlog("system-browser-open",
                 fw::Json{{"url", base::redact_url(address)},
                          {"ok", !failure.has_value()},
                          {"error", failure ? fw::Json(*failure) : fw::Json(nullptr)}});
  });
}

}  // namespace cockpit
