// The cockpit link's session cookie as the rest of the shell reads it.
#include "cockpit_link/services.h"

#include "cockpit_link/state.h"

namespace cockpit_link {

std::optional<std::string> session_cookie(fw::App& app) {
  std::string v = state(app).SESSION_COOKIE.copy();
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace cockpit_link
