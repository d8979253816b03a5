/*
 * Hands out page script text embedded in the executable, copied into a string.
 */
#include "shell/scripts.h"

#include "zav_shell_scripts.h"

namespace shell {

std::string staging_badge_script() {
  return std::string(fw::embedded_text(zav_shell_scripts(), "scripts/staging_badge.js"));
}

}  // namespace shell
