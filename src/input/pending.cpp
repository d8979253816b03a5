// Trusted input comes with its own part of this subsystem. Until then its
// command answers "not built yet: trusted_input".

#include "input/services.h"

namespace input {

namespace command {
fw::Result<fw::Json> trusted_input(fw::App&, const fw::Caller&, const fw::Json&) {
  return fw::err("not built yet: trusted_input");
}
}  // namespace command

}  // namespace input
