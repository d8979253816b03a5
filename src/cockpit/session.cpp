// The process-wide session state of the link.
#include "cockpit/services.h"

namespace cockpit {

base::Guarded<std::string> SESSION_COOKIE;

std::optional<std::string> session_cookie() {
  std::string v = SESSION_COOKIE.copy();
  if (v.empty()) return std::nullopt;
  return v;
}

}  // namespace cockpit
