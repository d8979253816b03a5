// The system bus ends under a running shell. The web processes' libraries
// hold it (WebKit's RealtimeKit client), as GDBus made it: a connection whose
// end ends the process, so the cockpit's page would crash with it. The shell
// and its pages go on, and the event log names the bus's end. The bus here
// is a daemon of the test's own that the shell takes for the system bus
// (DBUS_SYSTEM_BUS_ADDRESS).
#include "dock_e2e.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

class BusEndTest : public DockE2ETest {};

TEST_F(BusEndTest, TheSystemBusEndingLeavesTheShellRunning) {
  const fs::path socket = dir() / "system_bus";
  const std::string address = "unix:path=" + socket.string();
  SpawnSpec spec{
      .argv = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
               "--address=" + address},
      .env = {"PATH=/usr/bin:/bin"},
      .stdout_path = dir() / "system-bus.stdout",
      .stderr_path = dir() / "system-bus.stderr",
  };
  auto daemon = Child::spawn(spec);
  ASSERT_TRUE(daemon) << daemon.error();
  ASSERT_TRUE(wait_for([&] { return fs::exists(socket); }, 10s)) << "the bus never listened";

  ASSERT_NO_FATAL_FAILURE(start({{"DBUS_SYSTEM_BUS_ADDRESS", address}}));

  ASSERT_TRUE(daemon->end_group()) << "the bus did not end";
  ASSERT_TRUE(wait_for(
      [&] {
        for (const auto& r : records("bus-closed"))
          if (text(r, "bus") == "system") return true;
        return false;
      },
      20s))
      << "the event log never named the system bus's end";
  EXPECT_TRUE(shell()->running()) << shell()->describe();
  EXPECT_TRUE(has_window(kWindowTitle));
  fw::Json read = invoke("server_get", {{"path", "/api/whoami"}});
  EXPECT_EQ(read.value("ok", false), true) << read.dump();
}

}  // namespace
}  // namespace e2e
