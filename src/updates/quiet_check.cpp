// The quiet check: a newer release is downloaded, verified and kept as the
// one pending update, silently, with the quiet road's records.
#include "updates/quiet.h"

#include "base/evlog.h"

namespace updates {

base::Guarded<std::optional<QuietPending>> QUIET_PENDING;

namespace {

void record(fw::Json data) {
  data["road"] = "quiet";
  base::evlog("update", std::move(data));
}

}  // namespace

void keep_pending(const std::shared_ptr<UpdateService>& service, Release release) {
  const std::string to = release.version;
  auto bytes = service->download(release, {});
  if (!bytes) {
    record({{"stage", "download-failed"}, {"error", bytes.error()}, {"from", kRunningVersion}, {"to", to}});
    return;
  }
  record({{"stage", "downloaded"}, {"bytes", bytes->size()}, {"from", kRunningVersion}, {"to", to}});
  *QUIET_PENDING.lock() = QuietPending{std::move(release), std::move(*bytes), service};
}

void quiet_check(const RoadDeps& deps) {
  MadeService made = deps.make_service(std::chrono::seconds(30), endpoint_override());
  if (auto* failed = std::get_if<ServiceSetupError>(&made)) {
    const std::string error =
        failed->step == ServiceSetupError::Step::Unparseable ? "endpoint: " + failed->text : failed->text;
    record({{"stage", "no-updater"}, {"error", error}, {"on", kRunningVersion}});
    return;
  }
  const auto service = std::get<std::shared_ptr<UpdateService>>(made);
  auto checked = service->check();
  if (!checked) {
    record({{"stage", "check-failed"}, {"error", checked.error()}, {"on", kRunningVersion}});
    return;
  }
  if (!*checked) {
    record({{"stage", "current"}, {"version", kRunningVersion}});
    return;
  }
  std::optional<std::string> pending;
  if (auto slot = QUIET_PENDING.lock(); *slot) pending = (*slot)->update.version;
  // The same release again: it is already here.
  if (pending && *pending == (*checked)->version) return;
  record({{"stage", "found"}, {"from", kRunningVersion}, {"to", (*checked)->version}});
  keep_pending(service, std::move(**checked));
}

}  // namespace updates
