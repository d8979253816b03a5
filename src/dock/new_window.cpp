// The new-window handler of every dock tab: each request goes into the
// carrier's portal, document or companion tab, into the requesting tab, or
// nowhere, and is logged as one "new-window" record.
#include "dock/routing.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/text.h"
#include "dock/address_tests.h"
#include "dock/dock_clock.h"
#include "dock/hosts.h"
#include "dock/labels.h"
#include "dock/main_job.h"
#include "dock/tabs.h"
#include "dock/url_rules.h"
#include "framework/env.h"
#include "framework/shares.h"

#include <array>

#include <boost/url/parse.hpp>

namespace dock {

namespace {

// After "://" (up to a further "://"), cut at the first "/", "?" or "#".
std::optional<std::string> http_host(std::string_view address) {
  // No letter outside ASCII lower-cases into these prefixes: the prefix alone
  // is compared, not a lower-cased copy of a maybe page-sized address.
  if (!base::ascii_istarts_with(address, "https://") &&
      !base::ascii_istarts_with(address, "http://"))
    return std::nullopt;
  // Reached only for the two web schemes; an address that fails to parse then counts as having no
  // host.
  const auto parsed = base::parse_web_address(address);
  if (!parsed) return std::nullopt;
  return parsed->host;
}

// Entries are compared with a lower-cased path whose leading "/" is gone, so an entry with a
// capital letter or a leading "/" would never match.
constexpr std::array<std::string_view, 6> kEsignPaths{
    "egapp/esign/signers",    "egapp/esign/clientverification", "egapp/esign/clientselected",
    "egapp/esign/clientsign", "egapp/esign/agentselected",      "egapp/esign/agentsign",
};

void log_route(std::string_view action, const std::string& label, const std::string& address,
               std::optional<std::string> tab = std::nullopt) {
  // The address is logged in its redacted form; "tab" is present only for requests routed into a
  // named tab.
  fw::Json data{
      {"action", std::string(action)}, {"dock", label}, {"url", base::redact_url(address)}};
  if (tab) data["tab"] = *tab;
  base::evlog("new-window", std::move(data));
}

bool esign_running(Board& board, std::uint64_t now) {
  // A stamp of 0 means no signing is running. The test for now >= stamp comes before the
  // subtraction, as the unsigned difference would wrap for a stamp ahead of the clock. An age of
  // 1,499,999 ms still counts as running, 1,500,000 ms (25 minutes) does not.
  const std::uint64_t stamp = board.esign_running_at();
  return stamp != 0 && now >= stamp && now - stamp <= 1'499'999;
}

}  // namespace

std::optional<std::string> companion_tab_for(std::string_view carrier, std::string_view address) {
  // Carriers other than "moo" get no companion tab, whatever the address.
  if (carrier != "moo") return std::nullopt;
  const auto host = http_host(address);
  if (host && base::host_within(*host, host_settings()->winflex_domain))
    return std::string("winflex");
  return std::nullopt;
}

// True for an https address of the "fg" carrier on the configured firelight domain whose path is
// one of kEsignPaths or lies below one. Setting ZAV_DOCTAB4_OFF to 1 turns the hand-back off.
bool doc_tab_hands_back(std::string_view carrier, std::string_view address) {
  if (carrier != "fg") return false;
  if (fw::env_is("ZAV_DOCTAB4_OFF", "1")) return false;
  if (!base::ascii_istarts_with(address, "https://")) return false;
  const auto parsed = base::parse_web_address(address);
  if (!parsed || !base::host_within(parsed->host, host_settings()->firelight_domain)) return false;
  // The parsed path, lower-cased, without its leading "/".
  const std::string lowered = base::unicode_lower(parsed->path);
  // A view into `lowered`, which must outlive it. With the "/" removed, "egapp/esign/signers" and
  // "egapp/esign/signers/2" match, but "egapp/esign/signersx" does not: the character after the
  // step must be "/". The size test guards that index.
  std::string_view path = lowered;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (auto step : kEsignPaths)
    if (path == step ||
        (path.starts_with(step) && path.size() > step.size() && path[step.size()] == '/'))
      return true;
  return false;
}

void open_companion_tab(fw::App& app, const std::string& carrier, const std::string& tab,
                        const std::string& address) {
  // The strings are captured by value and the application weakly, so the job depends on no
  // caller's reference and does nothing once the application is gone.
  on_main(app, [weak = app.weak_from_this(), carrier, tab, address] {
    if (auto a = weak.lock()) (void)switch_tab(*a, carrier, tab, address);
  });
}

// The first matching rule wins: hand-back from the doc tab, refusal, companion tab, doc tab, and
// last the requesting tab itself. Moving a rule changes where addresses that satisfy two of them
// go.
fw::NewWindowDecision dock_on_new_window(const NewWindowContext& ctx,
                                         const fw::NewWindowRequest& request) {
  const std::string& address = request.url;
  auto app = ctx.app.lock();
  if (!app) return fw::NewWindowDecision::deny();
  // What a page that asks for windows in a loop sets going is its own, as
  // its calls' work is: its records stay within its budget.
  auto opener = app->webview(ctx.label);
  // Stays in force until the function returns, so it covers the log records below. A requesting
  // webview that is already gone gives an empty window label and address.
  const fw::ShareScope share(fw::view_share(opener ? opener->window_label() : std::string(),
                                            ctx.label, opener ? opener->url() : std::string(),
                                            &app->clock()));

  // Tested ahead of the doc-tab rule, so a signing step opened from the doc tab goes to the portal
  // and not back where it came from. It also precedes dock_takes, whose answer therefore has no
  // say here.
  if (ctx.is_doc_tab && doc_tab_hands_back(ctx.carrier, address)) {
    log_route("into-portal-tab", ctx.label, address, "portal");
    on_main(*app, [weak = ctx.app, carrier = ctx.carrier, address] {
      if (auto a = weak.lock()) (void)switch_tab(*a, carrier, "portal", address);
    });
    return routed_new_window_answer(*app, ctx.carrier, ctx.label, request);
  }
  if (!dock_takes(address, ctx.carrier, classify(address).has_value())) {
    log_route("denied", ctx.label, address);
    return fw::NewWindowDecision::deny();
  }
  if (auto tab = companion_tab_for(ctx.carrier, address)) {
    log_route("into-tab", ctx.label, address, *tab);
    open_companion_tab(*app, ctx.carrier, *tab, address);
    return fw::NewWindowDecision::deny();
  }
  if (auto tab = doc_tab_for(address, true); tab && !fw::env_is("ZAV_DOCTAB_OFF", "1")) {
    // While a signing runs in "fg", the document is opened through open_tab_quiet instead of
    // switch_tab. The log action records which of the two was chosen.
    const bool quiet = ctx.carrier == "fg" && !fw::env_is("ZAV_DOCTAB_QUIET_OFF", "1") &&
                       esign_running(board(*app), dock_now_ms(*app));
    log_route(quiet ? "into-doc-tab-quiet" : "into-doc-tab", ctx.label, address, *tab);
    on_main(*app, [weak = ctx.app, carrier = ctx.carrier, tab = *tab, address, quiet] {
      auto a = weak.lock();
      if (!a) return;
      if (quiet)
        open_tab_quiet(*a, carrier, tab, address);
      else
        (void)switch_tab(*a, carrier, tab, address);
    });
    return routed_new_window_answer(*app, ctx.carrier, ctx.label, request);
  }
  // Loads the address in the tab that asked, and the window request itself is then denied.
  // parse_uri wants a scheme, so a relative address is not loaded.
  if (auto window = app->window("main"))
    if (auto view = app->webview(ctx.label); view && boost::urls::parse_uri(address))
      (void)view->load(address);
  log_route("into-carrier", ctx.label, address);
  return fw::NewWindowDecision::deny();
}

}  // namespace dock
