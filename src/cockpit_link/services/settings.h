#pragma once
// The sign-in settings, read from the environment.

#include <optional>
#include <string>

namespace cockpit_link {

// ZAV_ONBOARDING_URL trimmed, trailing '/' removed, when that leaves text;
// else the built-in onboarding address. Always an address.
std::string onboarding_login_url();
// ZAV_ACCESS_KEY trimmed; none when unset or empty.
std::optional<std::string> access_key();
// True unless ZAV_AGENT_LOGIN is set to something that, trimmed, is not "1".
bool agent_login_enabled();

}  // namespace cockpit_link
