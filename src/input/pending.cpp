// Trusted input and the keychain come with their own subsystem. Until then
// the speech grant does nothing and each command answers "not built yet: "
// and its name.

#include "input/services.h"

namespace input {

namespace {
fw::Error not_built(std::string_view name) { return fw::err("not built yet: " + std::string(name)); }
}  // namespace

void grant_speech_recognition(fw::App&) {}

std::string pin_relay_script() { return {}; }

namespace command {
fw::Result<fw::Json> carrier_keychain(fw::Runtime&, const fw::Caller&, const fw::Json&) {
  return not_built("carrier_keychain");
}
fw::Result<fw::Json> carrier_pin(fw::App&, const fw::Caller&, std::optional<PinAsk>) {
  return not_built("carrier_pin");
}
fw::Result<fw::Json> carrier_pin_enter(fw::App&, const fw::Caller&, const std::string&, const std::string&) {
  return not_built("carrier_pin_enter");
}
fw::Result<fw::Json> zav_login_keychain(fw::Runtime&, const fw::Caller&, const fw::Json&) {
  return not_built("zav_login_keychain");
}
}  // namespace command

}  // namespace input
