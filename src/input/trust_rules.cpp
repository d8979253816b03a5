/*
 * Judges what machine-made input may do: hosts, press kinds, control names and page addresses are
 * compared with fixed lists and with the dock's host table. Allowed presses and hosts need exact
 * equality after lowering, while refused words are found anywhere in a text.
 * identity_press_allowed holds the press rules; esign_verify_cleared narrows it to some kinds, and
 * plan_is_identity_press asks it about each step of a plan. The rest reads road and key names and
 * sums up the rows of a plan. Nothing is kept between calls.
 */
#include "input/trust_rules.h"

#include "base/loopback.h"
#include "base/text.h"
#include "dock/services.h"
#include "framework/env.h"

#include <array>
#include <utility>

namespace input {

namespace {

// Both views point at string literals, so the table owns nothing. A word must be written in lower
// case, because the text is lowered before the search.
struct RefusedWord {
  std::string_view word;
  std::string_view sentence;
};

constexpr std::string_view kSignature = "a signature is never placed by machine";
constexpr std::string_view kSubmission = "a submission is never sent by machine";
constexpr std::string_view kDestructive = "a destructive control is never pressed by machine";

// Order matters: the first word found gives the sentence.
constexpr std::array<RefusedWord, 17> REFUSED_WORDS{{
    {"signature", kSignature},
    {"e-sign", kSignature},
    {"esign", kSignature},
    {"firma", kSignature},
    {"firmar", kSignature},
    {"submit", kSubmission},
    {"send to carrier", kSubmission},
    {"transmit", kSubmission},
    {"place order", kSubmission},
    {"enviar", kSubmission},
    {"validate", "a producer's attestation is never made by machine"},
    {"verify code", "a texted code is never entered by machine"},
    {"send text", "the platform never sends texts on an agent's behalf"},
    {"withdraw", kDestructive},
    {"logout", kDestructive},
    {"log out", kDestructive},
    {"sign out", kDestructive},
}};

// Compared whole with a name from trim_lower, so an entry must itself be lower case and have no
// outer spaces.
constexpr std::array<std::string_view, 2> ESIGN_OPEN_NAMES{"review and esign illustration",
                                                           "review terms of use"};

bool one_of(std::string_view v, std::initializer_list<std::string_view> names) {
  for (auto n : names)
    if (v == n) return true;
  return false;
}

std::string www(const std::string& host) { return host.empty() ? std::string() : "www." + host; }

// A host of the table compared with an already trimmed and lowered one; an
// unset table value matches nothing.
bool is_host(std::string_view h, const std::string& want) { return !want.empty() && h == want; }

// Accepts the domain itself and its www form; another subdomain equals neither and fails.
bool firelight_pair(std::string_view h) {
  const std::string fl = dock::dock_host(dock::HostRole::FirelightDomain);
  return is_host(h, fl) || is_host(h, www(fl));
}

// The e-application vendor's illustration-forms host.
bool igo_forms_host(std::string_view h) {
  // The prefix goes only onto a set value, so that an unset domain reaches is_host as empty and
  // matches nothing.
  const std::string eapp = dock::dock_host(dock::HostRole::EappDomain);
  return is_host(h, eapp.empty() ? std::string() : "igo." + eapp);
}

}  // namespace

std::string trim_lower(std::string_view text) {
  return base::ascii_lower(fw::trim_ws(std::string(text)));
}

// Searches for substrings, not whole words: "Resubmit form" holds "submit" and gets the submission
// sentence. The table's order decides, not the place in the text, so "Submit signature" gets the
// signature sentence.
std::optional<std::string> trusted_input_name_refused(std::string_view text) {
  const std::string lower = base::ascii_lower(text);
  for (const auto& row : REFUSED_WORDS)
    if (lower.find(row.word) != std::string::npos) return std::string(row.sentence);
  return std::nullopt;
}

bool esign_open_off() { return fw::env_is("ZAV_ESIGNNATIVE1_OFF", "1"); }

bool identity_press_allowed(std::string_view host, std::string_view kind, std::string_view name) {
  const std::string h = trim_lower(host);
  const std::string n = trim_lower(name);
  // Settled before the forms-host check below, because this kind belongs to another pair of hosts;
  // the kinds after it all need the forms host.
  if (kind == "agent_sign") {
    if (fw::env_is("ZAV_AGENTSIGNNATIVE1_OFF", "1")) return false;
    return firelight_pair(h) && one_of(n, {"i consent", "sign now"});
  }
  if (!igo_forms_host(h)) return false;
  if (kind == "esign_code") return one_of(n, {"resend code", "send code"});
  if (kind == "esign_open") {
    if (esign_open_off()) return false;
    for (auto entry : ESIGN_OPEN_NAMES)
      if (n == entry) return true;
    return false;
  }
  // The whole name must match, in either spelling of the last word; a bare "verify code" is not
  // enough.
  if (kind == "esign_verify")
    return one_of(n, {"verify code and apply e-signature", "verify code and apply esignature"});
  if (kind == "identity_confirm") return one_of(n, {"confirm", "yes"});
  // An unknown kind is refused even on the right host, so a new kind needs its own branch here.
  return false;
}

bool esign_verify_cleared(std::string_view host, std::string_view kind, std::string_view name) {
  // Names of these kinds can hold refused words: "review and esign illustration" contains "esign".
  // The kinds left out, esign_code and identity_confirm, accept only names without a refused word
  // and need no clearance.
  if (kind != "esign_open" && kind != "agent_sign" && kind != "esign_verify") return false;
  return identity_press_allowed(host, kind, name);
}

bool plan_is_identity_press(std::string_view host, const fw::Json& steps) {
  // Without the empty check the loop would run zero times and an empty plan would count as
  // allowed.
  if (!steps.is_array() || steps.empty()) return false;
  // A missing or non-string value becomes empty text, which matches no kind and no name, so the
  // step is refused instead of throwing.
  auto text_of = [](const fw::Json& step, const char* key) {
    auto it = step.find(key);
    return it != step.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  // One step that fails decides for the whole plan: a "type" or "key" step among allowed clicks
  // makes the answer false.
  for (const auto& step : steps) {
    if (!step.is_object()) return false;
    auto op = step.find("op");
    if (op == step.end() || !op->is_string() || op->get<std::string>() != "click") return false;
    if (!identity_press_allowed(host, text_of(step, "kind"), text_of(step, "name"))) return false;
  }
  return true;
}

bool trusted_input_host_allowed(std::string_view host) {
  const std::string h = trim_lower(host);
  if (h.empty()) return false;
  // Needs both the test mode and a loopback host; otherwise the host still has to match the table
  // below.
  if (base::fill_test_mode() && base::is_loopback_host(h)) return true;
  return is_host(h, www(dock::dock_host(dock::HostRole::NationalLifeDomain))) ||
         is_host(h, dock::dock_host(dock::HostRole::AmerToolsHost)) ||
         is_host(h, dock::dock_host(dock::HostRole::AmerToolsDemoHost));
}

// Takes the address apart by hand. A path "/eGApp/ESign/AgentSign/?a=1" loses its query, then its
// last slash, and is lowered to "/egapp/esign/agentsign", which matches. The path must match as a
// whole, so a deeper page below it is refused.
bool agent_sign_page_allowed(std::string_view address) {
  const auto sep = address.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view rest = address.substr(sep + 3);
  const auto slash = rest.find('/');
  std::string_view host_part = slash == std::string_view::npos ? rest : rest.substr(0, slash);
  std::string_view path =
      slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  const std::string host = base::ascii_lower(host_part);
  if (host.empty() || !firelight_pair(host)) return false;
  // The query or fragment goes first, since a slash before the "?" becomes the last character only
  // after this cut.
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos)
    path = path.substr(0, cut);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return false;
  const std::string p = base::ascii_lower(path);
  return p == "/egapp/esign/agentsign" || p == "/egapp/esign/agentselected";
}

bool trusted_click_on_screen(std::string_view label, std::string_view active, std::string_view tab,
                             bool visible) {
  // With no active carrier the answer is false, whatever label dock_tab_label would build from an
  // empty name.
  return visible && !active.empty() && label == dock::dock_tab_label(active, tab);
}

// Reads back the names road_name gives; unknown or empty text yields none, leaving the choice of a
// road to the caller.
std::optional<MacClickRoad> parse_road(std::string_view text) {
  const std::string t = trim_lower(text);
  if (t == "nsevent") return MacClickRoad::NsEvent;
  if (t == "cgwin") return MacClickRoad::CgWin;
  if (t == "pid") return MacClickRoad::Pid;
  return std::nullopt;
}

const char* road_name(MacClickRoad road) {
  switch (road) {
    case MacClickRoad::NsEvent:
      return "nsevent";
    case MacClickRoad::CgWin:
      return "cgwin";
    case MacClickRoad::Pid:
      // Leaves the switch for the shared return, so that a value outside the enum also gets a
      // name.
      break;
  }
  return "pid";
}

// "delete" gives BackSpace (0xff08), the same as "backspace"; the key that deletes forward is
// "forwarddelete" (0xffff).
std::optional<std::uint32_t> special_keycode(std::string_view name) {
  // X keysyms: the arrows, Tab, Escape, Return, space, BackSpace and Delete.
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 13> kKeys{{
      {"up", 0xff52},
      {"down", 0xff54},
      {"left", 0xff51},
      {"right", 0xff53},
      {"tab", 0xff09},
      {"esc", 0xff1b},
      {"escape", 0xff1b},
      {"enter", 0xff0d},
      {"return", 0xff0d},
      {"space", 0x20},
      {"delete", 0xff08},
      {"backspace", 0xff08},
      {"forwarddelete", 0xffff},
  }};
  const std::string n = trim_lower(name);
  if (n.empty()) return std::nullopt;
  for (const auto& [key, sym] : kKeys)
    if (n == key) return sym;
  return std::nullopt;
}

// The lead byte gives the length and the top bits, and each following byte adds six bits. For "é",
// bytes C3 A9, the length is 2 and cp starts at 0x03; 0x03 shifted by six, joined with 0x29, gives
// 0xE9.
std::u32string utf8_scalars(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xe  ? 3
                      : (c >> 3) == 0x1e ? 4
                                         : 0;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    // The length is checked against the end of the text first, so the loop below never reads past
    // it when a sequence is cut short.
    bool ok = len != 0 && i + len <= s.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      ok = (b & 0xc0) == 0x80;
      cp = (cp << 6) | (b & 0x3f);
    }
    // Skips one byte, not the announced length, so a good character after a broken lead byte
    // survives: C3 41 gives U+FFFD and then "A".
    if (!ok) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Counts decoded characters, not bytes: "é" adds 1 although it takes two bytes. Click and key rows
// add nothing.
std::size_t typed_char_count(const std::vector<StepRow>& rows) {
  std::size_t n = 0;
  for (const auto& r : rows)
    if (r.op == "type") n += utf8_scalars(r.text).size();
  return n;
}

// Keeps plan order and repeats, so a key pressed twice is listed twice.
std::vector<std::string> key_names(const std::vector<StepRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    if (r.op == "key") out.push_back(r.text);
  return out;
}

}  // namespace input
