#pragma once
// The keychain's items: the pair text every item holds, the carrier items'
// slots and accounts, the carriers' sign-in walls, the agent digest, and the
// three item operations on a store. No state and no locks: any thread.

#include "input/keychain_store.h"

#include "framework/result.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace input {

inline constexpr const char* kCarrierService = "Zav Helmora Staging carrier password";
inline constexpr const char* kSigninService = "Zav Helmora Staging sign in";

struct Pair {
  std::string user;
  std::string password;
};

// Compact JSON {"p": password, "u": user}.
std::string keychain_blob(std::string_view user, std::string_view password);
// Both texts empty for data that is no such object; never fails.
Pair keychain_unblob(std::string_view data);

// The six slots: the carrier ids in table order, then "moo-winflex".
const std::array<std::string, 6>& keychain_all_slots();
bool keychain_slot_known(std::string_view slot);
// "moo-winflex" for a moo page on the WinFlex domain, else the carrier id.
std::string keychain_slot(std::string_view carrier_id, std::string_view page_host);
std::string keychain_account(std::string_view agent_id, std::string_view slot);

// Upper half of the 64-bit FNV-1a hash, 8 lower-case hex digits.
std::string keychain_agent_digest(std::string_view agent_id);
// Whether the host lies on one of the carrier's sign-in walls (the dock's
// host table).
bool keychain_wall_host_allowed(std::string_view carrier_id, std::string_view page_host);

// The item operations on one service. Failures are the refusal texts with
// the store's status.
fw::Result<std::optional<std::string>> keychain_read(KeyStore& store, const std::string& service,
                                                     const std::string& account);
fw::Status keychain_write(KeyStore& store, const std::string& service, const std::string& account,
                          const std::string& data);
// True when an item was deleted, false when there was none.
fw::Result<bool> keychain_remove(KeyStore& store, const std::string& service,
                                 const std::string& account);

}  // namespace input
