#pragma once
// The carrier keychain: the agent's carrier portal sign-ins, one item per
// agent and slot. The cockpit manages them (held, set, forget, signout); a
// carrier tab's sign-in wall fills, saves and reports success. Every act
// first learns the signed-in agent from the product server, cached 60 s.

#include "input/keychain_store.h"
#include "input/services.h"

#include "base/address.h"
#include "base/guarded.h"
#include "framework/clock.h"
#include "framework/json.h"
#include "framework/result.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace input {

// The nine values one act runs on.
struct KeychainAsk {
  std::string op;
  bool cockpit = false;   // the caller is the cockpit
  bool carrier = false;   // the caller is a dock tab
  std::string dock_id;    // the tab's carrier; empty for the cockpit
  std::string page_host;  // the tab's page host; empty when it may not fill
  std::string stage;
  std::string username;
  std::string password;
  std::string carrier_slot;  // the request's `carrier`
};

// The agent the server last named, and when (the clock's steady ms);
// emptied by a sign-out.
struct AgentAccount {
  std::string id;
  std::optional<std::int64_t> fetched_ms;
};

struct KeychainDeps {
  KeyStore* store = nullptr;
  IdentityRequest whoami;
  const fw::Clock* clock = nullptr;
  // The dock board, whose keychain presses this writes.
  dock::Board* board = nullptr;
  // The application's AGENT_ACCOUNT. Leaf lock; never held across the request.
  base::Guarded<AgentAccount>* account = nullptr;
};

// One act; blocks on the server and the keychain (a blocking worker only).
fw::Json carrier_keychain_run(const KeychainAsk& ask, const KeychainDeps& deps);

// The store the commands use: the Secret Service, or a test's own.
void use_key_store(fw::App& app, KeyStore* store);
KeyStore& key_store(fw::App& app);

// The host a carrier tab may be handed a sign-in on: the host of its page at
// `address` when that page is https (loopback http under a fill test) and
// `origin`, the calling frame's, is that page's own; empty otherwise.
std::string sign_in_host(const std::string& address, const fw::CallerOrigin& origin);
// Whether a carrier page is believed at this scheme: https, or plain http on
// loopback under a fill test.
bool carrier_scheme_ok(const base::WebAddress& address);

}  // namespace input
