#pragma once
// The page scripts the shell core carries, held in the executable.

#include <string>

namespace shell {

// The cockpit's last initialisation script: the STAGING badge.
std::string staging_badge_script();

}  // namespace shell
