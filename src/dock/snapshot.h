#pragma once
// DockState: the one picture of the dock that the cockpit receives, as the
// answer of `dock_state` and the payload of the event `dock`. Every field is
// a copy; nothing in it refers back into the registry.

#include "dock/registry.h"
#include "dock/services.h"
#include "framework/json.h"
#include "framework/platform.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dock {

struct CarrierInfo {
  std::string id;
  std::string name;
  std::string short_code;  // serialised as "short"
  bool operator==(const CarrierInfo&) const = default;
};

struct TabInfo {
  std::string key;   // the tab name: "portal", "winflex" or "doc"
  std::string kind;  // "portal", "doc" or "platform"
  std::string name;  // the caption
  bool live = false;
  std::string url;  // display form of the tab's noted address, or ""
  bool arrived = false;
  bool errored = false;
  bool operator==(const TabInfo&) const = default;
};

// Serialised in this field order; maps in key order.
struct DockState {
  std::string active;
  bool visible = false;
  std::map<std::string, std::string> statuses;
  std::vector<CarrierInfo> carriers;
  std::uint64_t pop_seq = 0;
  std::string pop_id;
  std::uint64_t close_seq = 0;
  std::string url;
  std::map<std::string, std::string> urls;
  std::vector<std::string> live;
  std::vector<std::string> in_flight;
  std::map<std::string, SessionClock> sessions;
  std::vector<std::string> expiring;
  std::map<std::string, PinAsk> pins;
  std::vector<std::string> arrived;
  std::map<std::string, DockError> errored;
  std::vector<std::string> placed;
  std::map<std::string, std::vector<TabInfo>> tabs;
  std::map<std::string, std::string> tab_active;
  std::vector<std::string> login_discarded;
};

// One consistent picture: DOCK is held throughout, and the session clocks,
// the texted-code asks and the discarded sign-ins are taken one after another
// under it. The tables are the application's dock state and board. The
// caller holds none of these locks.
DockState snapshot(fw::App& app);

// The wire form: compact, keys in declared order.
fw::OrderedJson to_json(const DockState& state);
fw::OrderedJson to_json(const DockError& error);
fw::OrderedJson to_json(const TabInfo& tab);

}  // namespace dock
