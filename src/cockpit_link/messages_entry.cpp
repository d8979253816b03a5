// The entry of the portal pages' background messages: the sender as the
// bridge took it, the one gate on the sending page, and the cockpit link's rows of
// the table of types.
#include "base/address.h"
#include "base/evlog.h"
#include "base/loopback.h"
#include "base/text.h"
#include "cockpit_link/messages.h"
#include "cockpit_link/services.h"
#include "cockpit_link/state.h"
#include "context/grants.h"
#include "context/hosts.h"
#include "dock/services.h"
#include "framework/env.h"
#include "framework/url.h"

#include <array>
#include <cstdio>
#include <exception>

namespace cockpit_link {
namespace messages {

namespace {

namespace hk = context::host_kind;

// Where a cockpit link message may come from before its handler runs.
enum class Gate {
  none,          // any dock tab: reads nothing of the client's, writes nothing under the session
  carrier_page,  // only a dock tab whose page is on its own carrier's hosts
};

// Holds only views and plain function pointers so that the table can be constexpr; own_bg_table
// turns each row into a BgRow.
struct OwnRow {
  std::string_view type;
  fw::Json (*handler)(const Message&);
  Gate gate;
};

// Every server call runs under the agent's session, so each type that makes
// one answers only its carrier's own pages; the F&G upload has its own gate.
constexpr std::array<OwnRow, 31> kOwnRows{{
    {"zav-get-maps", get_maps, Gate::carrier_page},
    {"zav-get-fields", get_fields, Gate::carrier_page},
    {"zav-get-confirmation", get_confirmation, Gate::carrier_page},
    {"zav-extract-now", extract_now, Gate::carrier_page},
    {"zav-correction", correction, Gate::carrier_page},
    {"zav-find-doctor", find_doctor, Gate::carrier_page},
    {"zav-walk-record", walk_record, Gate::carrier_page},
    {"zav-carrier-harvest", carrier_harvest, Gate::carrier_page},
    {"zav-illustration-outcome", illustration_outcome, Gate::carrier_page},
    {"zav-get-status", get_status, Gate::carrier_page},
    {"zav-set-server", set_server, Gate::none},
    {"zav-set-token", set_token, Gate::none},
    {"zav-get-seat-lang", get_seat_lang, Gate::carrier_page},
    {"zav-rescue-report", rescue_report, Gate::carrier_page},
    {"zav-rescue-plan", rescue_plan, Gate::carrier_page},
    {"zav-status-report", status_report, Gate::carrier_page},
    {"zav-ais-capture", ais_capture, Gate::carrier_page},
    {"zav-fg-illustration-upload", fg_illustration_upload, Gate::none},
    {"zav-ill-job-check", ill_job_check, Gate::carrier_page},
    {"zav-login-gate-beat", login_gate_beat, Gate::carrier_page},
    {"zav-fill-start-beat", fill_start_beat, Gate::carrier_page},
    {"zav-part2-auto", part2_auto, Gate::none},
    {"zav-part2-beat", part2_beat, Gate::none},
    {"zav-chain-fill", chain_fill, Gate::none},
    {"zav-chain-eapp", chain_eapp, Gate::none},
    {"zav-chain-ill", chain_ill, Gate::none},
    {"zav-chain-fill-check", chain_fill_check, Gate::none},
    {"zav-chain-check", chain_check, Gate::none},
    {"zav-chain-ill-check", chain_ill_check, Gate::none},
    {"zav-chain-fill-peek", chain_fill_peek, Gate::none},
    {"zav-chain-ill-peek", chain_ill_peek, Gate::none},
}};

constexpr std::string_view kUploadType = "zav-fg-illustration-upload";

// The host table's keys for the pages a carrier's tab may send gated messages from; sender_passes
// looks up their domains. A carrier not named here gets an empty list, so all its gated messages
// are refused.
std::vector<std::string_view> carrier_host_kinds(std::string_view carrier) {
  if (carrier == "nationallife")
    return {hk::kNationalLifePortalDomain, hk::kNationalLifeGroupDomain,
            hk::kIdentityProviderDomain, hk::kEappVendorDomain};
  if (carrier == "moo") return {hk::kMooDomain, hk::kEappVendorDomain, hk::kWinflexDomain};
  if (carrier == "fg") return {hk::kFgDomain, hk::kFirelightDomain, hk::kEappVendorDomain};
  if (carrier == "amer") return {hk::kAmerAgentDomain};
  if (carrier == "ib") return {hk::kIbDomain};
  return {};
}

// The answer when a row has no refuse of its own. The log line takes the page's host, not its path
// or query.
fw::Json refusal(const Message& m) {
  base::evlog("bg-message-refused", {{"type", text_member(m.msg, "type")},
                                     {"webview", m.caller.webview},
                                     {"sender", m.sender},
                                     {"host", m.caller.origin.host}});
  return failure("error", "this message is answered only to the carrier's own pages");
}

}  // namespace

// Empty when the host table has no such domain, which fg_upload_sender_allowed must treat as a
// refusal.
std::string firelight_app_host() {
  auto domain = dock::host_table_value(hk::kFirelightDomain);
  if (!domain || domain->empty()) return {};
  return "app." + *domain;
}

// Ties an upload to the application open in the sending page: https, the exact application host,
// the wizard's path, an AppGuid equal to the payload's activityId, and a known operation must all
// hold. bg_message runs it ahead of the table because the upload's own row has no gate.
bool fg_upload_sender_allowed(std::string_view address, const fw::Json& msg) {
  const fw::Json payload = member(msg, "payload") ? *member(msg, "payload") : fw::Json();
  const std::string operation = text_member(payload, "operation");
  const std::string activity = text_member(payload, "activityId");
  auto normal = fw::parse_absolute_url(address);
  if (!normal) return false;
  auto url = fw::parse_uri_as_written(*normal);
  if (!url) return false;
  if (url->scheme() != "https") return false;
  const std::string want_host = firelight_app_host();
  // The host must be equal, not merely within the domain, and the empty test keeps an unset domain
  // from matching an empty host.
  if (want_host.empty() || url->host() != want_host) return false;

  // Trailing slashes and ASCII case are ignored, so "/EGApp/EditWizardApplication/" passes, while
  // a path with a further segment does not.
  std::string path = url->path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty() || base::ascii_lower(path) != "/egapp/editwizardapplication" || activity.empty())
    return false;

  // Reads the query as a form, where a plus sign stands for a space.
  boost::urls::encoding_opts form;
  form.space_as_plus = true;
  // The key must match in case. The value is lowered before the comparison but activityId is not,
  // so the payload has to carry it in lower case. One match is enough when the key is repeated.
  bool guid = false;
  for (const auto& p : url->params(form))
    if (p.key == "AppGuid" && base::ascii_lower(p.value) == activity) guid = true;
  if (!guid) return false;

  return operation == "blocked" || operation == "result" || operation == "claim" ||
         operation == "begin";
}

// The sender is checked before the handler runs, and a row's own refuse takes the place of the
// common refusal. Both stand inside the try, so a std::exception from the check, the refusal or
// the handler ends as a log line and no reply.
std::optional<fw::Json> handle_bg(const BgTable& table, const Message& m, std::string_view type) {
  const BgRow* row = table.find(type);
  if (!row) {
    if (fw::env_get("ZAV_DEBUG")) {
      // The type is a view without a closing null, hence the explicit length.
      std::printf("[bg] unhandled message type %.*s\n", static_cast<int>(type.size()), type.data());
      std::fflush(stdout);
    }
    return std::nullopt;
  }
  try {
    if (!sender_passes(m.caller, m.sender, row->senders))
      return row->refuse ? row->refuse(m) : refusal(m);
    return row->handler(m);
  } catch (const std::exception& e) {
    // The page hears null, as for a type without a row; the log says why.
    base::evlog("bg-message-failed",
                {{"type", type}, {"webview", m.caller.webview}, {"error", e.what()}});
    return std::nullopt;
  }
}

}  // namespace messages

// The first row of a type stays: a row without a handler, or with a type already taken, leaves the
// table unchanged and gives false.
bool BgTable::add(BgRow row) {
  if (!row.handler || find(row.type)) return false;
  rows_.push_back(std::move(row));
  return true;
}

// The pointer leads into the table's own rows, so it must not outlive the table.
const BgRow* BgTable::find(std::string_view type) const {
  for (const auto& row : rows_)
    if (row.type == type) return &row;
  return nullptr;
}

// The result of add can be ignored here because kOwnRows repeats no type and each row has a
// handler. The empty last member leaves refuse unset, so these rows answer with the common
// refusal.
BgTable own_bg_table() {
  BgTable table;
  for (const auto& row : messages::kOwnRows)
    table.add({std::string(row.type),
               row.handler,
               {.carrier_page = row.gate == messages::Gate::carrier_page},
               {}});
  return table;
}

// The shared pointer keeps a caller's table alive even when install_neighbours puts another in its
// place meanwhile.
std::shared_ptr<const BgTable> bg_messages(fw::App& app) { return state(app).BG_MESSAGES.copy(); }

// Our own rows go in first, so a document row can't take over one of their types. A single refused
// row fails the whole merge.
fw::Result<BgTable> merged_bg_table(DocumentMessages documents) {
  BgTable table = own_bg_table();
  for (const BgRow& row : documents.rows.rows())
    if (!table.add(row)) return fw::err("the documents' message row " + row.type + " is refused");
  table.docs = std::move(documents.handoffs);
  return table;
}

// Hooks that pass missing_neighbour but do nothing; the picture always fails, so rescue_plan takes
// its structure-only path.
Neighbours Neighbours::for_tests() {
  Neighbours n;
  DocumentHandoffs& h = n.documents.handoffs;
  h.note_esign_status = [](fw::App&, const fw::Json&) {};
  h.maybe_shot_on_status = [](fw::App&, const fw::Json&) {};
  h.snapshot_tab = [](fw::App&, const std::string&, bool) -> fw::Result<std::string> {
    return fw::err("the tab picture is not taken in this build");
  };
  return n;
}

// Names the first unset hook in a fixed order. The view is of a string literal, so it outlives the
// neighbours passed in.
std::optional<std::string_view> missing_neighbour(const Neighbours& n) {
  const DocumentHandoffs& h = n.documents.handoffs;
  if (!h.note_esign_status) return "note_esign_status";
  if (!h.maybe_shot_on_status) return "maybe_shot_on_status";
  if (!h.snapshot_tab) return "snapshot_tab";
  return std::nullopt;
}

// The new table is stored only after the hooks and the merge have both passed; on a failure the
// table already in place stays.
fw::Status install_neighbours(fw::App& app, Neighbours neighbours) {
  if (auto missing = missing_neighbour(neighbours))
    return fw::err("the cockpit link's neighbour hook " + std::string(*missing) + " is missing");
  auto table = merged_bg_table(std::move(neighbours.documents));
  if (!table) return fw::err(table.error());
  *state(app).BG_MESSAGES.lock() = std::make_shared<const BgTable>(std::move(*table));
  return {};
}

// Every message needs a known sender and a carrier tab's label. A carrier_page rule adds the tests
// on the page itself, and the last of them decides: without a matching domain the answer is no.
bool sender_passes(const fw::Caller& caller, std::string_view sender, const SenderRule& rule) {
  // The messages stand for an extension's worker talking to its carrier's
  // pages: a page the agent followed a link to in the cockpit's view is none
  // of them, whatever its host.
  if (sender.empty() || !context::carrier_tab_label(caller.webview)) return false;
  if (!rule.carrier_page) return true;
  if (caller.origin.local) return false;
  // An empty carrier or never_webview in the rule sets no limit, as in the rows of own_bg_table.
  if (!rule.carrier.empty() && sender != rule.carrier) return false;
  if (!rule.never_webview.empty() && caller.webview == rule.never_webview) return false;
  const std::string& host = caller.origin.host;
  if (!base::https_or_test_loopback(caller.origin.scheme, host)) return false;
  // The domains are those of the tab's own carrier: a page on the moo domain passes in the moo tab
  // and is refused in the fg tab. A kind with no domain in the host table is skipped.
  for (auto kind : messages::carrier_host_kinds(sender)) {
    auto domain = dock::host_table_value(kind);
    if (domain && !domain->empty() && base::host_within(host, *domain)) return true;
  }
  return false;
}

namespace command {

fw::Result<fw::Json> bg_message(fw::App& app, const BgTable& table, const fw::Caller& caller,
                                const fw::Json& msg) {
  // A type that is missing or not a text reads as the empty text and is looked up like any other.
  const std::string type = messages::text_member(msg, "type");
  // Only the upload reads the sending page's address.
  if (type == messages::kUploadType && !messages::fg_upload_sender_allowed(caller.origin.url, msg))
    return messages::failure("error", "F&G activity identity is not verified.");
  const std::string active = dock::dock_front(app).active;
  // The sender comes from the calling webview's label and the front tab, not from anything the
  // message says, so a page can't name another carrier as its own.
  messages::Message m{app, caller, msg, dock::dock_id_for_label(caller.webview, active),
                      table.docs};
  auto reply = messages::handle_bg(table, m, type);
  // A null reply covers both an unknown type and a handler that failed.
  return reply ? std::move(*reply) : fw::Json();
}

}  // namespace command

}  // namespace cockpit_link
