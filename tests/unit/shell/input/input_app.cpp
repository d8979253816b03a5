// Input as the shell assembles the application: the shell's command table.
#include "shell/assembly.h"
#include "unit/input/input_fixture.h"

namespace input_test {

std::shared_ptr<fw::HeadlessApp> new_input_app(std::shared_ptr<const fw::GrantTable> grants) {
  return fw::HeadlessApp::create(shell::assemble_app(
      {.info = {"Zav Helmora Staging", "0.1.89", "com.orvanel.helmora.desktop.staging"},
       .grants = std::move(grants)}));
}

}  // namespace input_test
