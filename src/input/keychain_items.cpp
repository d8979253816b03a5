/*
 * Turns user and password pairs into the text of keychain items and back, and decides which slot
 * an item takes and which page hosts a carrier allows. Hosts are brought to one normal form before
 * they are matched against the dock's table. The item operations take the store as a parameter and
 * keep no state, turning its status numbers into results where a missing item is an ordinary
 * answer and not an error.
 */
#include "input/keychain_items.h"

#include "base/address.h"
#include "base/text.h"
#include "dock/services.h"
#include "framework/env.h"
#include "framework/json.h"

#include <cstdint>
#include <cstdio>

namespace input {

namespace {

// Trimmed, trailing dots dropped, ASCII letters lowered: the form every host
// rule of the keychain compares.
std::string wall_form(std::string_view host) {
  // Blanks go first, so that a dot before them becomes the last character and is dropped too: "
  // Example.COM. " gives "example.com".
  std::string h = fw::trim_ws(std::string(host));
  while (!h.empty() && h.back() == '.') h.pop_back();
  return base::ascii_lower(h);
}

std::string item_text(const fw::Json& j, const char* key) {
  auto it = j.find(key);
  // A missing key and a value that is not a string both give empty text, so the typed get never
  // meets another type.
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string with_status(const char* lead, std::int32_t status) {
  return lead + std::to_string(status);
}

}  // namespace

std::string keychain_blob(std::string_view user, std::string_view password) {
  fw::Json j = fw::Json::object();
  j["p"] = std::string(password);
  j["u"] = std::string(user);
  return fw::dump_json(j);
}

Pair keychain_unblob(std::string_view data) {
  auto j = fw::parse_json(data);
  if (!j || !j->is_object()) return {};
  return Pair{item_text(*j, "u"), item_text(*j, "p")};
}

const std::array<std::string, 6>& keychain_all_slots() {
  static const std::array<std::string, 6> slots{"nationallife", "moo", "fg",
                                                "amer",         "ib",  "moo-winflex"};
  return slots;
}

bool keychain_slot_known(std::string_view slot) {
  for (const auto& s : keychain_all_slots())
    if (s == slot) return true;
  return false;
}

std::string keychain_slot(std::string_view carrier_id, std::string_view page_host) {
  // Only this carrier has a second slot. Any other id comes back unchanged, with no check against
  // the known slots.
  if (carrier_id == "moo" &&
      base::host_within(wall_form(page_host), dock::dock_host(dock::HostRole::WinflexDomain)))
    return "moo-winflex";
  return std::string(carrier_id);
}

std::string keychain_account(std::string_view agent_id, std::string_view slot) {
  std::string out(agent_id);
  out += '/';
  out += slot;
  return out;
}

std::string keychain_agent_digest(std::string_view agent_id) {
  std::uint64_t h = 14695981039346656037ULL;
  // Read as unsigned, so bytes above 0x7F are not sign-extended into the hash. The multiplication
  // wraps modulo 2^64, as FNV-1a needs.
  for (unsigned char c : agent_id) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char buf[9];
  // The shift leaves 32 bits, so eight digits and the terminator fill the buffer exactly. An empty
  // id leaves the starting value, 0xcbf29ce484222325, and gives "cbf29ce4".
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(h >> 32));
  return buf;
}

bool keychain_wall_host_allowed(std::string_view carrier_id, std::string_view page_host) {
  const std::string host = wall_form(page_host);
  if (host.empty()) return false;
  using dock::HostRole;
  std::array<std::string, 2> walls;
  // Takes carrier ids, not slots: "ib" and "moo-winflex" are known slots, yet both reach the last
  // branch and are refused on every host.
  if (carrier_id == "nationallife")
    walls = {dock::dock_host(HostRole::NationalLifeSigninHost),
             dock::dock_host(HostRole::NationalLifeDomain)};
  else if (carrier_id == "moo")
    walls = {dock::dock_host(HostRole::MooSigninHost), dock::dock_host(HostRole::WinflexDomain)};
  else if (carrier_id == "fg")
    walls = {dock::dock_host(HostRole::FgDomain), dock::dock_host(HostRole::FirelightDomain)};
  else if (carrier_id == "amer")
    walls = {dock::dock_host(HostRole::AmerAgentDomain), std::string()};
  else
    return false;
  for (const auto& wall : walls)
    if (base::host_within(host, wall)) return true;
  return false;
}

fw::Result<std::optional<std::string>> keychain_read(KeyStore& store, const std::string& service,
                                                     const std::string& account) {
  KeyFind f = store.find(service, account);
  if (f.status == kKeyOk) return std::optional<std::string>(std::move(f.data));
  // An empty optional tells callers that nothing is stored, apart from a store that failed.
  if (f.status == kKeyNotFound) return std::optional<std::string>();
  return fw::err(with_status("the keychain refused the read: ", f.status));
}

fw::Status keychain_write(KeyStore& store, const std::string& service, const std::string& account,
                          const std::string& data) {
  std::int32_t status = store.put(service, account, data);
  if (status == kKeyOk) return {};
  return fw::err(with_status("the keychain refused the write: ", status));
}

fw::Result<bool> keychain_remove(KeyStore& store, const std::string& service,
                                 const std::string& account) {
  std::int32_t status = store.erase(service, account);
  if (status == kKeyOk) return true;
  // Removing what is not there succeeds with false, so a removal can be repeated.
  if (status == kKeyNotFound) return false;
  return fw::err(with_status("the keychain refused the removal: ", status));
}

}  // namespace input
