#pragma once
// Internal to the updates: what both update roads reach outside themselves,
// so tests can hand in fakes (a service that answers what a case needs, a
// relaunch that only counts).

#include "base/identity.h"
#include "framework/clock.h"
#include "framework/platform.h"
#include "framework/result.h"
#include "updates/client.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace updates {

// The running version, as the update records carry it.
inline constexpr const char* kRunningVersion = base::kVersionCore;
// The running version as releases are compared with it ("0.1.89-11"): the
// final release of the same core is newer.
inline constexpr const char* kComparedVersion = base::kVersion;

// The update service as the roads use it.
class UpdateService {
 public:
  virtual ~UpdateService() = default;
  // A release newer than the running version, or none.
  virtual fw::Result<std::optional<Release>> check() = 0;
  // The archive, verified against the configured key.
  virtual fw::Result<std::string> download(const Release& release, const OnPiece& on_piece) = 0;
  virtual fw::Status install(const Release& release, const std::string& archive) = 0;
};

// How making the service failed.
struct ServiceSetupError {
  enum class Step { Unparseable, Refused, Build } step;
  std::string text;
};

using MadeService = std::variant<std::shared_ptr<UpdateService>, ServiceSetupError>;

struct RoadDeps {
  // The service with this request limit, on `endpoint` when one is given.
  std::function<MadeService(std::chrono::seconds timeout,
                            const std::optional<std::string>& endpoint)>
      make_service;
  // Ends the process in production; answers only when it could not.
  std::function<fw::Status()> relaunch;
  const fw::Clock* clock = &fw::real_clock();
  // How long the quiet install waits for the main thread to read the place.
  std::chrono::milliseconds place_read_limit{3000};
};

// The real pieces: the client over curl, and relaunch_and_exit.
RoadDeps real_road_deps();

// ZAV_UPDATE_ENDPOINT exactly as read, when set to valid text.
std::optional<std::string> endpoint_override();

void run_update_check(std::shared_ptr<fw::App> app, const RoadDeps& deps);

// The event `zav-update` to every page: {pct, stage, version}, absent
// options as null; the failure form {pct null, reason, stage "failed",
// version the running version}.
void update_say(fw::App& app, const std::string& stage, const std::optional<std::string>& version,
                std::optional<std::uint64_t> pct);
void update_say_failed(fw::App& app, const std::string& reason);

// Releases the single-instance guard and re-executes the running executable
// in this process; the new program writes the "relaunch" record once it runs,
// a failed exec writes it here. A watchdog ends the process 1.2 s after the
// call whatever happens. Returns only when the watchdog cannot be started
// (the error), having done nothing.
fw::Status relaunch_and_exit();

// The relaunch's watchdog: a detached thread that sleeps 1.2 s on `clock`
// and then runs `end` (for the relaunch: the process ends with code 0). The
// clock must outlive it. An error when the thread cannot be started.
inline constexpr std::chrono::milliseconds kRelaunchWatchdog{1200};
fw::Status start_relaunch_watchdog(const fw::Clock& clock, std::function<void()> end);

// Set for a relaunched program: the path it was started by.
inline constexpr const char* kRelaunchPathVar = "ZAV_RELAUNCH_PATH";
// Ends the process as the program at `exe`: a failed exec writes the
// "relaunch" record (`launched` false, with the reason) and exits.
[[noreturn]] void relaunch_exec(const std::filesystem::path& exe);
// In a relaunched program: the "relaunch" record of the exec that reached it.
void relaunch_arrived();

}  // namespace updates
