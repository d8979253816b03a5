// The update events the splash listens to, and the relaunch that ends both
// roads.
#include "updates/services.h"

#include "base/evlog.h"
#include "dock/services.h"
#include "framework/clock.h"
#include "framework/env.h"
#include "framework/process.h"
#include "framework/runtime.h"
#include "framework/single_instance.h"
#include "updates/roads.h"
#include "updates/swap.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace updates {

void update_say(fw::App& app, const std::string& stage, const std::optional<std::string>& version,
                std::optional<std::uint64_t> pct) {
  app.emit("zav-update",
           fw::Json{{"pct", pct ? fw::Json(*pct) : fw::Json(nullptr)},
                    {"stage", stage},
                    {"version", version ? fw::Json(*version) : fw::Json(nullptr)}},
           dock::cockpit_page);
}

void update_say_failed(fw::App& app, const std::string& reason) {
  app.emit(
      "zav-update",
      fw::Json{
          {"pct", nullptr}, {"reason", reason}, {"stage", "failed"}, {"version", kRunningVersion}},
      dock::cockpit_page);
}

void relaunch_record(const std::string& path, bool launched,
                     const std::optional<std::string>& error) {
  fw::Json data{{"how", "exec"}, {"launched", launched}, {"path", path}, {"stage", "relaunch"}};
  if (error) data["error"] = *error;
  base::evlog("update", std::move(data));
}

[[noreturn]] void relaunch_exec(const std::filesystem::path& exe) {
  // The new program must find the guard free, or it would hand over to us.
  fw::SingleInstance::release_held();
  if (exe.empty()) {
    relaunch_record("", false, std::nullopt);
    std::_Exit(0);
  }
  // Whether the exec is reached is known only past it: the new program
  // writes the record, told by this variable where it came from.
  ::setenv(kRelaunchPathVar, exe.c_str(), 1);
  // The same process goes on as the new program with none of our
  // descriptors: a live connection left open would outlive us unread.
  fw::close_on_exec_from_3();
  char* const argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  ::execv(exe.c_str(), argv);
  const std::string why = std::strerror(errno);
  ::unsetenv(kRelaunchPathVar);
  relaunch_record(exe.string(), false, why);
  std::_Exit(0);
}

void relaunch_arrived() {
  auto path = fw::env_get(kRelaunchPathVar);
  if (!path) return;
  ::unsetenv(kRelaunchPathVar);
  relaunch_record(*path, true, std::nullopt);
}

fw::Status start_relaunch_watchdog(const fw::Clock& clock, std::function<void()> end) {
  // Every path of a relaunch ends the process (exec or exit), and the
  // watchdog itself ends it, so it is the one thread nobody joins.
  try {
    std::thread([&clock, end = std::move(end)] {
      (void)clock.sleep_for(kRelaunchWatchdog);
      end();
    }).detach();
  } catch (const std::system_error&) {
    return fw::err("failed to spawn thread");
  }
  return {};
}

fw::Status relaunch_and_exit() {
  // Whatever blocks below, the process is gone 1.2 s from now.
  if (auto started = start_relaunch_watchdog(fw::real_clock(), [] { std::_Exit(0); }); !started)
    return started;
  relaunch_exec(executable_path());
}

}  // namespace updates
