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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace updates {

// The running version, as the update records carry it.
inline constexpr const char* kRunningVersion = base::kVersionCore;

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
  std::function<MadeService(std::chrono::seconds timeout, const std::optional<std::string>& endpoint)> make_service;
  // Ends the process in production; answers only when it could not.
  std::function<fw::Status()> relaunch;
  const fw::Clock* clock = &fw::real_clock();
};

// The real pieces: the client over curl, and relaunch_and_exit.
RoadDeps real_road_deps();

// ZAV_UPDATE_ENDPOINT exactly as read, when set to valid text.
std::optional<std::string> endpoint_override();

void run_update_check(std::shared_ptr<fw::App> app, const RoadDeps& deps);

}  // namespace updates
