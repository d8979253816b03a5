// Input alone: no command table, and nothing wired of the subsystems beside
// it.
#include "input_fixture.h"

namespace input_test {

std::shared_ptr<fw::HeadlessApp> new_input_app(std::shared_ptr<const fw::GrantTable> grants) {
  fw::AppSpec spec;
  spec.info = {"Zav Helmora Staging", "0.1.89", "com.orvanel.helmora.desktop.staging"};
  spec.grants = std::move(grants);
  return fw::HeadlessApp::create(std::move(spec));
}

}  // namespace input_test
