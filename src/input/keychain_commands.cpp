// The two keychain commands: their doors, what they read of the caller, and
// the hand-over of the act to a blocking worker.

#include "input/keychain_carrier.h"
#include "input/keychain_signin.h"
#include "input/services.h"
#include "input/state.h"

#include "base/address.h"
#include "base/guarded.h"
#include "base/loopback.h"
#include "cockpit_link/services.h"
#include "context/grants.h"
#include "dock/services.h"
#include "framework/clock.h"
#include "framework/threads.h"

#include <atomic>
#include <chrono>

namespace input {

namespace {

constexpr std::chrono::milliseconds kAddressRead{3000};

fw::Json command_refusal(std::string why) {
  return fw::Json{{"ok", false}, {"why", std::move(why)}};
}

std::string text_member(const fw::Json& req, const char* key) {
  // A request that is no object, a missing key and a value of another type all read as empty text.
  // An `op` of 5 thus becomes an empty act name, which matches no act.
  if (!req.is_object()) return {};
  auto it = req.find(key);
  return it != req.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The calling webview's current address; empty when it cannot be read.
std::string current_address(fw::App& app, const std::string& label) {
  // The view is looked up and read on the main thread. A closed view or an expired wait gives
  // empty text, which the callers' origin checks then refuse.
  auto url = app.run_on_main<std::string>(
      [&app, label] {
        auto view = app.webview(label);
        return view && !view->closed() ? view->url() : std::string();
      },
      kAddressRead);
  return url ? *url : std::string();
}

// Whether the call came from the page at `address` itself: the bridge lives
// only in top frames, so a frame of another origin never matches.
bool called_by_page(const std::string& address, const fw::CallerOrigin& origin) {
  const auto page = fw::CallerOrigin::from_url(address, fw::kLocalScheme);
  // Scheme, host and port must all agree, so the same host on another port is a different page.
  // The test for an empty host keeps an unreadable address from matching an origin whose fields
  // are empty too.
  return !origin.local && !page.host.empty() && page.scheme == origin.scheme &&
         page.host == origin.host && page.port == origin.port;
}

}  // namespace

bool carrier_scheme_ok(const base::WebAddress& address) {
  return base::https_or_test_loopback(address.scheme, address.host);
}

std::string sign_in_host(const std::string& address, const fw::CallerOrigin& origin) {
  auto addr = base::parse_web_address(address);
  if (!addr) return {};
  // Both tests must pass before a host is given out, and that host comes from the webview's
  // address.
  if (!carrier_scheme_ok(*addr) || !called_by_page(address, origin)) return {};
  return addr->host;
}

std::optional<std::string_view> missing_neighbour(const Neighbours& neighbours) {
  if (!neighbours.identity) return "identity";
  return std::nullopt;
}

fw::Status install_neighbours(fw::App& app, Neighbours neighbours) {
  // Checked before anything is stored, so a refused install leaves the earlier hook in place.
  if (auto missing = missing_neighbour(neighbours))
    return fw::err("input's neighbour hook " + std::string(*missing) + " is missing");
  *state(app).IDENTITY_REQUEST.lock() = std::move(neighbours.identity);
  return {};
}

// Only the pointer is kept, so the store must outlive its use here. Null brings back
// secret_store().
void use_key_store(fw::App& app, KeyStore* store) { state(app).KEY_STORE.store(store); }

KeyStore& key_store(fw::App& app) {
  // Loaded once, so the pointer tested is the one used even if use_key_store swaps it in between.
  KeyStore* s = state(app).KEY_STORE.load();
  return s ? *s : secret_store();
}

namespace command {

fw::Result<fw::Json> carrier_keychain(fw::App& app, const fw::Caller& caller, const fw::Json& req) {
  const std::string& label = caller.webview;
  const auto kind = context::caller_kind(caller);
  KeychainAsk ask;
  ask.cockpit = kind == context::CallerKind::Cockpit;
  ask.carrier = kind == context::CallerKind::CarrierTab;
  // Any other caller is turned away before its address or the request is read.
  if (!ask.cockpit && !ask.carrier)
    return command_refusal("this door serves the cockpit and the carrier dock only");
  if (ask.carrier) {
    ask.dock_id = dock::dock_id_for_label(label, dock::dock_view(app).active);
    // The address is read from the webview itself, not taken from the request. For the cockpit
    // both `dock_id` and `page_host` stay empty.
    ask.page_host = sign_in_host(current_address(app, label), caller.origin);
  }
  ask.op = text_member(req, "op");
  ask.stage = text_member(req, "stage");
  ask.username = text_member(req, "username");
  ask.password = text_member(req, "password");
  ask.carrier_slot = text_member(req, "carrier");
  // The identity hook is copied out of its guard, so the worker can call it without holding that
  // lock. The other members are pointers into longer-lived objects and own nothing.
  KeychainDeps deps{&key_store(app), state(app).IDENTITY_REQUEST.copy(), &fw::real_clock(),
                    &dock::board(app), &state(app).AGENT_ACCOUNT};
  // The closure owns the ask and its own copy of the deps, and this thread waits for the result.
  auto answer = app.runtime().block_on(
      [ask = std::move(ask), deps] { return carrier_keychain_run(ask, deps); });
  // Covers only a worker that gave no result; a refused act arrives as an ordinary answer with
  // `ok` false.
  if (!answer) return command_refusal("the keychain thread did not complete");
  return std::move(answer).value();
}

fw::Result<fw::Json> zav_login_keychain(fw::App& app, const fw::Caller& caller,
                                        const fw::Json& req) {
  // Empty when the login address has no readable origin.
  const auto signin =
      base::url_origin(cockpit_link::onboarding_login_url()).value_or(std::string());
  std::string origin, address;
  // Other webviews are refused by their label alone, so the trip to the main thread is spared for
  // them.
  if (caller.webview == "cockpit") {
    address = current_address(app, caller.webview);
    origin = base::url_origin(address).value_or("");
  }
  // Two unreadable addresses would both give an empty origin and compare equal, hence the separate
  // test of `signin`. The last condition also ties the call to the page itself, not just to the
  // webview showing it.
  if (caller.webview != "cockpit" || signin.empty() || origin != signin ||
      !called_by_page(address, caller.origin))
    return command_refusal("this door serves Zav's own sign in page only");
  // The texts are copied out of the request here, so the worker does not touch `req`.
  auto answer = app.runtime().block_on([store = &key_store(app), op = text_member(req, "op"),
                                        email = text_member(req, "email"),
                                        password = text_member(req, "password")] {
    // One call to the keychain, ended by the stop of the thread it runs on.
    auto call = store->for_call(fw::current_stop_token());
    return zav_login_keychain_run(*call, "zav", op, email, password);
  });
  if (!answer) return command_refusal("the keychain thread did not complete");
  return std::move(answer).value();
}

}  // namespace command

}  // namespace input
