// The seat: the cockpit's probe script, its report, and the reasons to wait
// that the quiet loop reads from the report, the dock and the code asks.
#include "updates/services.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/text.h"
#include "dock/services.h"
#include "framework/script_values.h"
#include "updates/quiet.h"
#include "updates/state.h"
#include "zav_updates_scripts.h"

#include <array>

namespace updates {

namespace quietupdate1 {

namespace {

constexpr std::uint64_t kStaleAfterMs = 150'000;
constexpr std::string_view kOriginSlot = "__ZAV_COCKPIT_ORIGIN__";

// DocuSign's two published forms; the other vendors come from the host table.
constexpr std::array<std::string_view, 2> kDocusignDomains = {"docusign.com", "docusign.net"};

}  // namespace

// The origin is handed over as a JSON string value, not as bare text, to fill the slot in the
// embedded script.
std::string probe_script(const std::string& cockpit_origin) {
  return fw::fill_script(fw::embedded_text(zav_updates_scripts(), "seat_probe.js"),
                         {{kOriginSlot, fw::Json(cockpit_origin)}});
}

std::vector<std::string> wait_reasons(const std::optional<Report>& report,
                                      std::pair<bool, bool> flags, std::uint64_t now) {
  return wait_reasons_within(report, flags, now, kTypingWithinMs);
}

// An empty result is a quiet pass, and the loop installs on the second in a row. Reasons are
// pushed in a fixed order because the loop compares whole lists to decide whether to log again.
// The report yields its own reasons, and the two flags are added whatever state it is in.
std::vector<std::string> wait_reasons_within(const std::optional<Report>& report,
                                             std::pair<bool, bool> flags, std::uint64_t now,
                                             std::uint64_t typing_within_ms) {
  std::vector<std::string> why;
  if (!report) {
    why.push_back("no-report");
  } else {
    // A report stamped ahead of `now` counts as fresh instead of wrapping. One stamped 1,000 is
    // still good at 151,000 and stale at 151,001.
    const std::uint64_t age = report->at_ms > now ? 0 : now - report->at_ms;
    if (age > kStaleAfterMs) {
      why.push_back("report-stale");
    } else if (!report->ok) {
      // An unreadable cockpit is judged on that alone.
      why.push_back("cockpit-unreadable");
    } else {
      if (report->call_live) why.push_back("call");
      if (report->runs_live) why.push_back("run");
      // Idle time is as the page measured it; the report's age is not added. With a limit of
      // 5,000, an idle time of 4,999 means typing and 5,000 does not.
      if (report->input_idle_ms < typing_within_ms) why.push_back("typing");
    }
  }
  if (flags.first) why.push_back("dock-application");
  if (flags.second) why.push_back("code-asked");
  return why;
}

// True when the address belongs to a signing or application vendor, which makes the loop wait if
// the tab's carrier is live. An address without "://", such as about:blank, is never busy.
bool dock_url_busy(const std::string& address) {
  const std::string lower = base::unicode_lower(address);
  const auto scheme_end = lower.find("://");
  if (scheme_end == std::string::npos) return false;
  const std::string_view rest = std::string_view(lower).substr(scheme_end + 3);
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#:"));
  const std::string vendors[] = {
      dock::dock_host(dock::HostRole::EappDomain), dock::dock_host(dock::HostRole::FirelightDomain),
      dock::dock_host(dock::HostRole::WinflexDomain), std::string(kDocusignDomains[0]),
      std::string(kDocusignDomains[1])};
  for (const auto& domain : vendors)
    if (base::host_within(host, domain)) return true;
  // Searched in the whole lowered address, so an "eSign" in the path or query counts on any host.
  return lower.find("esign") != std::string::npos;
}

}  // namespace quietupdate1

namespace command {
// Replaces the previous report whole, stamped with this process's clock on arrival so that its age
// can be compared with the loop's `now`. A refusal is an ordinary answer with `ok` false, not an
// error, and leaves the stored report alone.
fw::Result<fw::Json> quiet_update_report(fw::App& app, const fw::Caller& caller, bool ok,
                                         bool call_live, bool runs_live,
                                         std::uint64_t input_idle_ms) {
  if (caller.webview != "cockpit")
    return fw::Json{
        {"detail", "only the cockpit reports its seat"}, {"ok", false}, {"reason", "refused"}};
  *state(app).QUIET_REPORT.lock() =
      quietupdate1::Report{base::now_ms(), ok, call_live, runs_live, input_idle_ms};
  // Confirms receipt only; the page's own `ok` may have been false.
  return fw::Json{{"ok", true}};
}
}  // namespace command

}  // namespace updates
