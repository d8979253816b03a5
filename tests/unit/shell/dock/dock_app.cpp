// The dock as the shell wires it: the shell's command table, and what the
// subsystems above hand the dock at start (their scripts, the download
// handler, the geometry log).
#include "shell/assembly.h"
#include "shell/subsystems.h"
#include "unit/dock/dock_fixture.h"

namespace dock_test {

std::shared_ptr<fw::HeadlessApp> new_dock_app(const fw::Clock& clock) {
  auto app = fw::HeadlessApp::create(shell::assemble_app({
      .info = {"Zav Helmora Staging", "0.1.89", "com.orvanel.helmora.desktop.staging"},
      .clock = &clock,
  }));
  EXPECT_TRUE(shell::wire_subsystems(*app));
  return app;
}

}  // namespace dock_test
