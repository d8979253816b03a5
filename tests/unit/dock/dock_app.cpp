// The dock alone: no command table, and the tests' stand-ins for what the
// subsystems above hand it (their scripts are left out, a download is
// refused, a re-layout, a commit or a close tells nobody).
#include "dock_fixture.h"

namespace dock_test {

std::shared_ptr<fw::HeadlessApp> new_dock_app(const fw::Clock& clock) {
  fw::AppSpec spec;
  spec.info = {"Zav Helmora Staging", "0.1.89", "com.orvanel.helmora.desktop.staging"};
  spec.clock = &clock;
  auto app = fw::HeadlessApp::create(std::move(spec));
  EXPECT_TRUE(dock::install_neighbours(*app, dock::Neighbours::for_tests()));
  return app;
}

}  // namespace dock_test
