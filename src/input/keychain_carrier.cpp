/*
 * Runs one keychain act for the cockpit or a carrier tab and answers in JSON, refusals included.
 * carrier_keychain_run first settles which agent is signed in, then opens a store for this call
 * and dispatches on the act and the kind of caller. Agent and slot together name the item an act
 * works on. The acts share the press counters on the dock board: a fill at the secret stage counts
 * up, while a successful set, save or forget, a sign-out and a reported success put the slot back
 * to zero.
 */
#include "input/keychain_carrier.h"

#include "input/keychain_items.h"

#include "base/evlog.h"
#include "dock/services.h"
#include "framework/env.h"
#include "framework/threads.h"

namespace input {

namespace {

constexpr std::int64_t kAgentFreshMs = 60'000;
// Both limits are in bytes, so a letter outside ASCII uses up more than one in UTF-8.
constexpr std::size_t kMaxUser = 256;
constexpr std::size_t kMaxPassword = 512;

fw::Json refusal(std::string why) { return fw::Json{{"ok", false}, {"why", std::move(why)}}; }

void reset_presses(const KeychainDeps& deps, const std::string& slot) {
  // Zero gives the slot its two presses in act_fill again.
  deps.board->edit_keychain_presses([&](auto& presses) { presses[slot] = 0; });
}

// The agent id, or the refusal to answer instead.
fw::Result<std::string> agent_id(const KeychainDeps& deps, fw::Json& refused) {
  const std::int64_t now = deps.clock->steady_ms();
  {
    // The lock ends with this block, before the request goes out, so a slow server does not hold
    // up others who need the account. Two calls that both find the entry stale may therefore both
    // ask.
    auto acct = deps.account->lock();
    // An id fetched at 100000 ms is used up to 159999 ms; at 160000 ms the server is asked again.
    if (acct->fetched_ms && !acct->id.empty() && now - *acct->fetched_ms < kAgentFreshMs)
      return acct->id;
  }
  auto answer = deps.whoami
                    ? deps.whoami()
                    : fw::Result<ServerAnswer>(fw::err("the cockpit link is not built yet"));
  // Only a request that got no answer at all is reported with `wire`. A status other than 200 or a
  // body that does not parse leaves the candidate empty and ends as "no signed in agent".
  if (!answer) {
    refused = refusal("could not ask the Zav server who is signed in on this machine");
    refused["wire"] = answer.error();
    return fw::err("identity");
  }
  auto body = answer->status == 200 ? fw::parse_json(answer->body) : std::nullopt;
  std::string candidate;
  if (body && body->is_object()) {
    // A string `agentId` wins even when it is empty; `profile.id` is looked at only when `agentId`
    // is missing or not a string.
    auto it = body->find("agentId");
    if (it != body->end() && it->is_string()) {
      candidate = it->get<std::string>();
    } else if (auto p = body->find("profile"); p != body->end() && p->is_object()) {
      auto id = p->find("id");
      if (id != p->end() && id->is_string()) candidate = id->get<std::string>();
    }
  }
  candidate = fw::trim_ws(candidate);
  // Nothing is cached on this path, so the next act asks the server again.
  if (candidate.empty()) {
    refused = refusal("no signed in agent on this machine");
    return fw::err("identity");
  }
  {
    auto acct = deps.account->lock();
    acct->id = candidate;
    // Read afresh, so the entry's age counts from the answer and not from the start of the
    // request.
    acct->fetched_ms = deps.clock->steady_ms();
  }
  return candidate;
}

// A sign-in that may be kept: a password, and both within their lengths.
std::optional<std::string> pair_refusal(const std::string& user, const std::string& password) {
  // Only the password is required; an empty user name passes.
  if (password.empty()) return "nothing to save";
  if (user.size() > kMaxUser || password.size() > kMaxPassword)
    return "this is not the shape of a sign in";
  return std::nullopt;
}

// Callers pass slots, flags, counts and the agent's digest; the user name and password stay out of
// every entry.
void log_act(fw::Json data) { base::evlog("carrier-keychain", std::move(data)); }

// ---------------------------------------------------------------- cockpit acts

fw::Json act_held(KeyStore& store, const std::string& agent) {
  fw::Json held = fw::Json::object(), unreadable = fw::Json::object();
  for (const auto& slot : keychain_all_slots()) {
    auto read = keychain_read(store, kCarrierService, keychain_account(agent, slot));
    // A slot that cannot be read shows as false here and also gets its error text in `unreadable`,
    // so one failure does not hide the other slots.
    held[slot] = read.ok() && read->has_value();
    if (!read) unreadable[slot] = read.error();
  }
  log_act({{"agent", keychain_agent_digest(agent)},
           {"held", held},
           {"op", "held"},
           {"unreadable", unreadable}});
  return {{"held", held}, {"ok", true}, {"unreadable", unreadable}};
}

fw::Json act_set(const KeychainDeps& deps, const std::string& agent, const KeychainAsk& ask) {
  if (!keychain_slot_known(ask.carrier_slot))
    return refusal("this names no carrier this shell holds a row for");
  if (auto why = pair_refusal(ask.username, ask.password)) return refusal(*why);
  auto wrote =
      keychain_write(*deps.store, kCarrierService, keychain_account(agent, ask.carrier_slot),
                     keychain_blob(ask.username, ask.password));
  if (!wrote) return refusal(wrote.error());
  // Reached only after the write succeeded; a refused one leaves the counter as it was.
  reset_presses(deps, ask.carrier_slot);
  log_act({{"carrier", ask.carrier_slot}, {"from", "cockpit"}, {"op", "set"}});
  return {{"ok", true}, {"saved", true}};
}

fw::Json act_forget(const KeychainDeps& deps, const std::string& agent, const KeychainAsk& ask) {
  if (!keychain_slot_known(ask.carrier_slot))
    return refusal("this names no carrier this shell holds a row for");
  auto removed =
      keychain_remove(*deps.store, kCarrierService, keychain_account(agent, ask.carrier_slot));
  if (!removed) return refusal(removed.error());
  // Runs even when there was no item to delete, which is a success with `removed` false.
  reset_presses(deps, ask.carrier_slot);
  log_act({{"carrier", ask.carrier_slot}, {"op", "forget"}, {"removed", *removed}});
  return {{"ok", true}, {"removed", *removed}};
}

fw::Json act_signout(const KeychainDeps& deps, const std::string& agent) {
  int cleared = 0;
  for (const auto& slot : keychain_all_slots()) {
    auto removed = keychain_remove(*deps.store, kCarrierService, keychain_account(agent, slot));
    // Counts only items really deleted; an empty slot or a failed removal does not stop the loop.
    if (removed.ok() && *removed) ++cleared;
    reset_presses(deps, slot);
  }
  // The next agent to sign in on this machine must not be taken for this one.
  *deps.account->lock() = {};
  log_act({{"cleared", cleared}, {"op", "signout"}});
  return {{"cleared", cleared}, {"ok", true}};
}

// ---------------------------------------------------------------- carrier window acts

fw::Json act_fill(const KeychainDeps& deps, const std::string& account, const std::string& slot,
                  const KeychainAsk& ask) {
  auto read = keychain_read(*deps.store, kCarrierService, account);
  if (!read) return refusal(read.error());
  if (!read->has_value()) return {{"held", false}, {"ok", true}};
  Pair pair = keychain_unblob(**read);
  // An item without a password counts as not held, matching pair_refusal, which lets none be
  // saved.
  if (pair.password.empty()) return {{"held", false}, {"ok", true}};
  // The check and the count happen in one edit. From zero, the first two asks at stage "secret"
  // get true and bring n to 2; the third gets false and n stays 2. Other stages read the answer
  // without using up a press, and the password is returned either way.
  const bool press = deps.board->edit_keychain_presses([&](auto& presses) {
    std::uint32_t& n = presses[slot];
    const bool under = n < 2;
    if (ask.stage == "secret" && under) ++n;
    return under;
  });
  log_act({{"carrier", ask.dock_id},
           {"held", true},
           {"op", "fill"},
           {"press", press},
           {"slot", slot},
           {"stage", ask.stage}});
  return {{"held", true},
          {"ok", true},
          {"password", pair.password},
          {"press", press},
          {"username", pair.user}};
}

fw::Json act_save(const KeychainDeps& deps, const std::string& account, const std::string& slot,
                  const KeychainAsk& ask) {
  if (auto why = pair_refusal(ask.username, ask.password)) return refusal(*why);
  auto wrote = keychain_write(*deps.store, kCarrierService, account,
                              keychain_blob(ask.username, ask.password));
  if (!wrote) return refusal(wrote.error());
  reset_presses(deps, slot);
  log_act({{"carrier", ask.dock_id}, {"op", "save"}, {"slot", slot}});
  return {{"ok", true}, {"saved", true}};
}

fw::Json carrier_act(const KeychainDeps& deps, const std::string& agent, const KeychainAsk& ask) {
  if (!dock::carrier(ask.dock_id))
    return refusal("this window names no carrier this shell holds a row for");
  if (!keychain_wall_host_allowed(ask.dock_id, ask.page_host))
    return refusal("this address is not a known sign in wall for this carrier");
  // The slot follows from the tab's carrier and page host. The request's own `carrier_slot` is not
  // read on this path, so a tab cannot choose another slot by naming it.
  const std::string slot = keychain_slot(ask.dock_id, ask.page_host);
  const std::string account = keychain_account(agent, slot);
  if (ask.op == "fill") return act_fill(deps, account, slot, ask);
  if (ask.op == "save") return act_save(deps, account, slot, ask);
  // Only "success" gets here, since carrier_keychain_run lets through just three acts for a
  // carrier.
  reset_presses(deps, slot);
  return {{"ok", true}};
}

}  // namespace

fw::Json carrier_keychain_run(const KeychainAsk& ask, const KeychainDeps& deps) {
  fw::Json refused;
  // Comes before the act is looked at, so even an unknown act needs a signed-in agent to get its
  // own refusal.
  auto agent = agent_id(deps, refused);
  if (!agent) return refused;
  // The acts are one call to the keychain: one deadline over all of them,
  // ended by the stop of the thread it runs on.
  auto call = deps.store->for_call(fw::current_stop_token());
  // A copy, so the caller's deps keep the long-lived store. `call` owns the per-call store that
  // `here` points to and must outlive every act below.
  KeychainDeps here = deps;
  here.store = call.get();
  const std::string& op = ask.op;
  if (op == "held" || op == "set" || op == "forget" || op == "signout") {
    if (!ask.cockpit) return refusal("this act belongs to the cockpit");
    if (op == "held") return act_held(*here.store, *agent);
    if (op == "set") return act_set(here, *agent, ask);
    if (op == "forget") return act_forget(here, *agent, ask);
    return act_signout(here, *agent);
  }
  if (op == "fill" || op == "save" || op == "success") {
    if (!ask.carrier) return refusal("this act belongs to the carrier's own window");
    return carrier_act(here, *agent, ask);
  }
  return refusal("no such keychain act");
}

}  // namespace input
