// Texted-code asks: one open ask per dock tab on the dock board, reported by the
// tab's relay script, published to the cockpit through the dock state. An
// ask belongs to the page that raised it: the shell takes it back when the
// tab commits a page elsewhere or closes.

#include "input/pin_asks.h"

#include "input/keychain_carrier.h"
#include "input/state.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/loopback.h"
#include "base/text.h"
#include "base/value_errors.h"
#include "context/grants.h"
#include "dock/services.h"

namespace input {

namespace {

fw::Error wrong_type(const fw::Json& v, const char* expected) {
  return base::invalid_type(v, expected, base::FoundAs::TypeOnly);
}

fw::Result<std::string> text_field(const fw::Json& v) {
  if (!v.is_string()) return wrong_type(v, "a string");
  return v.get<std::string>();
}

// Only whole numbers from 0 to 4294967295 pass. The unsigned branch catches the too large ones,
// such as 4294967296, and the signed branch a value like -1; both errors quote the number. A
// fraction such as 6.5 or a quoted "6" ends in the type error instead.
fw::Result<std::uint32_t> len_field(const fw::Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(n);
    return fw::err("invalid value: integer `" + std::to_string(n) + "`, expected u32");
  }
  if (v.is_number_integer())
    return fw::err("invalid value: integer `" + std::to_string(v.get<std::int64_t>()) +
                   "`, expected u32");
  return wrong_type(v, "u32");
}

// Applies one field by its position in the record's order.
fw::Status take(PinAsk& ask, int field, const fw::Json& v) {
  // The field numbers are 0 label, 1 len, 2 kind and 3 page, and len is the only number among
  // them. They must stay in step with kFields and with the array order in read_ask.
  if (field == 1) {
    auto n = len_field(v);
    if (!n) return fw::err(n.error());
    ask.len = *n;
    return {};
  }
  // The three text fields share this path. Any field number other than 0, 1 or 2 lands in page, so
  // callers must stay within 0 to 3.
  auto t = text_field(v);
  if (!t) return fw::err(t.error());
  (field == 0 ? ask.label : field == 2 ? ask.kind : ask.page) = std::move(*t);
  return {};
}

// An address without an origin becomes empty text. An ask stored with an empty origin can be
// shown, but carrier_pin_enter refuses to send a code to it.
std::string origin_of(std::string_view address) {
  return base::url_origin(address).value_or(std::string());
}

// The shell, not the page, took the tab's ask back: told as a withdrawal.
void tell_withdrawn(fw::App& app, const std::string& tab, const char* why) {
  // Call this only after the ask has been erased, since emit_dock at the end publishes the board
  // as it then stands. The null fields keep the record in the same shape as the one carrier_pin
  // writes when a page clears its own ask.
  const std::string dock_id = dock::dock_id_for_label(tab, dock::dock_view(app).active);
  base::evlog("pin-ask", fw::Json{{"asking", false},
                                  {"dock", dock_id},
                                  {"kind", nullptr},
                                  {"label", nullptr},
                                  {"page", nullptr},
                                  {"tab", tab},
                                  {"why", why}});
  dock::emit_dock(app);
}

}  // namespace

// Fields are taken in the order label, len, kind, page, so with several bad ones the first in that
// order is reported. In an object only label is required and unknown keys are ignored. An array
// may stop early: ["Code", 6] sets label and len and leaves kind and page at their defaults.
fw::Result<PinAsk> read_ask(const fw::Json& v) {
  PinAsk ask;
  if (v.is_object()) {
    static const char* const kFields[] = {"label", "len", "kind", "page"};
    bool has_label = false;
    for (int f = 0; f < 4; ++f) {
      auto it = v.find(kFields[f]);
      if (it == v.end()) continue;
      if (auto s = take(ask, f, *it); !s) return fw::err(base::in_field(kFields[f], s.error()));
      has_label = has_label || f == 0;
    }
    if (!has_label) return base::missing_field("label");
    return ask;
  }
  if (v.is_array()) {
    // An empty array has no label at position 0, so it is refused just as an object without one
    // is.
    if (v.empty()) return base::invalid_length(0, "struct PinAsk with 4 elements");
    if (v.size() > 4) return base::invalid_length(v.size(), "fewer elements in array");
    for (std::size_t f = 0; f < v.size(); ++f)
      if (auto s = take(ask, static_cast<int>(f), v[f]); !s) return fw::err(s.error());
    return ask;
  }
  return wrong_type(v, "struct PinAsk");
}

PinAsk stored_ask(const PinAsk& ask) {
  PinAsk out;
  out.label = base::first_chars(ask.label, 160);
  // A len of 30 is kept as 24, not refused. The kind test below is exact, so "Send" is stored as
  // empty text.
  out.len = ask.len > 24 ? 24 : ask.len;
  out.kind = ask.kind == "human" || ask.kind == "send" ? ask.kind : std::string();
  out.page = base::first_chars(ask.page, 120);
  return out;
}

std::vector<std::string> asking_tabs_of(const std::map<std::string, PinAsk>& asks,
                                        std::string_view carrier, std::string_view active) {
  // The map is walked in label order, so the result comes out sorted. The active view is needed
  // because the dock a label belongs to is worked out against it.
  std::vector<std::string> out;
  for (const auto& [label, ask] : asks)
    if (dock::dock_id_for_label(label, active) == carrier) out.push_back(label);
  return out;
}

bool note_pin_ask(dock::Board& board, const std::string& tab, const std::optional<PinAsk>& ask,
                  const std::string& origin, std::uint64_t load) {
  return board.edit_pin_asks([&](std::map<std::string, PinAsk>& asks) {
    // Clearing a tab that has no ask counts as no change, so carrier_pin neither logs nor
    // publishes it.
    if (!ask) return asks.erase(tab) > 0;
    PinAsk stored = stored_ask(*ask);
    stored.origin = origin;
    stored.load = load;
    auto it = asks.find(tab);
    // The comparison uses the cut form, so two labels that differ only after their 160th character
    // are the same ask and cause no new publication.
    if (it != asks.end() && it->second.label == stored.label && it->second.len == stored.len &&
        it->second.kind == stored.kind && it->second.page == stored.page) {
      // The page's identity is refreshed even though false is returned. Without this, a reloaded
      // page repeating the same ask would keep its old load number, and carrier_pin_enter would
      // answer that the page has moved on.
      it->second.origin = origin;
      it->second.load = load;
      return false;
    }
    asks[tab] = std::move(stored);
    return true;
  });
}

// A tab with no commit counted yet reads as 0.
std::uint64_t pin_page_load(fw::App& app, const std::string& tab) {
  auto loads = state(app).PAGE_LOADS.lock();
  auto it = loads->find(tab);
  return it == loads->end() ? 0 : it->second;
}

// Both the commit handler and the code entry use this test, so they agree on what a carrier page
// is. An address that does not parse is not one.
bool carrier_pin_page(std::string_view address) {
  auto page = base::parse_web_address(address);
  return page && carrier_scheme_ok(*page) && dock::carrier_host(page->host, base::fill_test_mode());
}

void pin_tab_committed(fw::App& app, const std::string& tab, const std::string& url) {
  {
    // Every commit counts, even of the same address. If an ask was stored at load 3, a reload
    // makes the count 4; the ask may stay on the board, but no code is accepted for it until the
    // new page reports it again.
    auto loads = state(app).PAGE_LOADS.lock();
    ++(*loads)[tab];
  }
  const std::string origin = origin_of(url);
  const bool withdrawn = dock::board(app).edit_pin_asks([&](std::map<std::string, PinAsk>& asks) {
    auto it = asks.find(tab);
    // The ask survives only when the new page has the asking page's origin and is itself a carrier
    // page; either one failing withdraws it.
    if (it == asks.end() || (it->second.origin == origin && carrier_pin_page(url))) return false;
    asks.erase(it);
    return true;
  });
  if (withdrawn) tell_withdrawn(app, tab, "the tab left the page that asked");
}

void pin_tab_closed(fw::App& app, const std::string& tab) {
  // A later tab with the same label starts counting from 0 again. The ask has to go as well, or
  // its old load number could match the new count.
  state(app).PAGE_LOADS.lock()->erase(tab);
  const bool withdrawn = dock::board(app).edit_pin_asks(
      [&](std::map<std::string, PinAsk>& asks) { return asks.erase(tab) > 0; });
  if (withdrawn) tell_withdrawn(app, tab, "the tab closed");
}

namespace command {

fw::Result<fw::Json> carrier_pin(fw::App& app, const fw::Caller& caller,
                                 std::optional<PinAsk> ask) {
  // Only a carrier tab asks: an ask filed under another view (a carrier page
  // in the cockpit's view) could draw the agent's code to that view.
  if (context::caller_kind(caller) != context::CallerKind::CarrierTab) return fw::Json(nullptr);
  // The tab comes from the caller and not from the ask, so a page can set or clear only its own
  // tab's entry.
  const std::string& tab = caller.webview;
  const std::string dock_id = dock::dock_id_for_label(tab, dock::dock_view(app).active);
  const std::string origin = caller.origin.local ? std::string() : origin_of(caller.origin.url);
  // A repeated report ends here without a record or a publication, although its origin and load
  // may just have been taken over.
  if (!note_pin_ask(dock::board(app), tab, ask, origin, pin_page_load(app, tab)))
    return fw::Json(nullptr);
  fw::Json record{{"asking", ask.has_value()}, {"dock", dock_id}, {"tab", tab}};
  // The record shows the kind as the page sent it, while the board holds the form stored_ask made.
  // The label is cut to 80 characters here against 160 on the board.
  record["kind"] = ask ? fw::Json(ask->kind) : fw::Json(nullptr);
  record["label"] = ask ? fw::Json(base::first_chars(ask->label, 80)) : fw::Json(nullptr);
  record["page"] = ask ? fw::Json(base::first_chars(ask->page, 120)) : fw::Json(nullptr);
  base::evlog("pin-ask", std::move(record));
  dock::emit_dock(app);
  return fw::Json(nullptr);
}

}  // namespace command

}  // namespace input
