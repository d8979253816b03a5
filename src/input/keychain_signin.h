#pragma once
// The agent's own product sign-in, one keychain item (service "Zav Helmora
// Staging sign in"), remembered, filled and forgotten at the sign-in page's
// request.

#include "input/keychain_store.h"

#include "framework/json.h"

#include <string>

namespace input {

// One act ("fill", "save" or "forget") on the item of `account`; every
// outcome is an answer with `ok`. Blocks on the keychain.
fw::Json zav_login_keychain_run(KeyStore& store, const std::string& account, const std::string& op,
                                const std::string& email, const std::string& password);

}  // namespace input
