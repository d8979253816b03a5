#pragma once
// The table of background messages that other subsystems add their rows to.

#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cockpit_link {

// What the background messages hand to the carrier documents besides their
// own rows; the documents fill it in their `DocumentMessages`. A member left
// empty is a hand-off nobody takes: the messages then go on without it (the
// shell's wiring leaves none empty).
struct DocumentHandoffs {
  // Keeps the e-signature running stamp from a status report's payload.
  std::function<void(fw::App& app, const fw::Json& payload)> note_esign_status;
  // The status-screenshot decision; returns at once.
  std::function<void(fw::App& app, const fw::Json& payload)> maybe_shot_on_status;
  // A picture of the dock tab with this webview label, JPEG when asked, or an
  // error text; waits at most 8 s. Worker threads only.
  std::function<fw::Result<std::string>(fw::App& app, const std::string& label, bool jpeg)>
      snapshot_tab;
};

// One background message as its handler gets it.
struct BgMessage {
  fw::App& app;
  const fw::Caller& caller;  // as the bridge took it, never from the message
  const fw::Json& msg;
  std::string sender;  // the sending dock tab's carrier id, "" for none
  const DocumentHandoffs& docs;
};

// Where a message may come from before its handler runs.
struct SenderRule {
  // False: any dock tab (a webview whose label names its carrier). True: only
  // a dock tab whose top page is on its own carrier's hosts (https, or
  // loopback http in the fill-test mode).
  bool carrier_page = false;
  // With carrier_page: only this carrier's tabs; "" for any carrier's.
  std::string carrier;
  // With carrier_page: a webview that never counts, whatever it shows.
  std::string never_webview;
};

using BgHandler = std::function<fw::Json(const BgMessage& m)>;

struct BgRow {
  std::string type;  // matched whole and exactly
  BgHandler handler;
  SenderRule senders;
  // The answer to a sender the rule refuses, records included; null for the
  // cockpit link's own refusal ("bg-message-refused").
  BgHandler refuse;
};

// The message types, each with its handler and its sender rule: the cockpit link's
// own rows, and those each subsystem adds when it is installed. Filled
// before the first page runs and only read after, from any thread.
class BgTable {
 public:
  // False, and nothing added, for a row without a handler or a type that
  // already has one.
  bool add(BgRow row);
  const BgRow* find(std::string_view type) const;
  const std::vector<BgRow>& rows() const { return rows_; }
  DocumentHandoffs docs;

 private:
  std::vector<BgRow> rows_;
};

// A table holding the cockpit link's own rows and no hand-offs.
BgTable own_bg_table();

// What the carrier documents bring the background messages, as a value:
// their own rows (the table holds those alone) and their hand-offs.
struct DocumentMessages {
  BgTable rows;
  DocumentHandoffs handoffs;
};

// The cockpit link's own rows with the documents' merged in and their hand-offs;
// the text names a row of theirs without a handler or of a type already
// answered.
fw::Result<BgTable> merged_bg_table(DocumentMessages documents);

// What the cockpit link needs of the subsystems above it.
struct Neighbours {
  DocumentMessages documents;

  // For a test that wants the cockpit link without the documents: no rows of
  // theirs, a status report hands nothing on, and a tab picture is not taken.
  static Neighbours for_tests();
};

// The name of the first hook of `neighbours` left empty; none when every
// hook is present.
std::optional<std::string_view> missing_neighbour(const Neighbours& neighbours);
// Merges the documents' rows into the cockpit link's own, once, and makes that the
// application's table. Refused, and nothing replaced, when a hook is missing
// or the merge refuses a row: the text names it. Setup installs it before
// the first page runs.
fw::Status install_neighbours(fw::App& app, Neighbours neighbours);

// The application's message table, which the command answers from: the
// cockpit link's own rows until setup installs the neighbours. Any thread.
std::shared_ptr<const BgTable> bg_messages(fw::App& app);

// Whether `caller`, the dock tab of carrier `sender`, may send a message
// under `rule`. A caller that is no dock tab, or whose label names no
// carrier, never may.
bool sender_passes(const fw::Caller& caller, std::string_view sender, const SenderRule& rule);

}  // namespace cockpit_link
