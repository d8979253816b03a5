// The quiet check: a newer release is downloaded, verified and kept as the
// one pending update, silently, with the quiet road's records.
#include "updates/quiet.h"

#include "updates/state.h"

#include "base/evlog.h"
#include "context/semver.h"

namespace updates {

namespace {

void record(fw::Json data) {
  data["road"] = "quiet";
  base::evlog("update", std::move(data));
}

// Unreadable versions are never newer: the manifest reader refuses them
// before they get here, so this only guards the comparison.
bool newer(const std::string& offered, const std::string& than) {
  auto a = context::parse_semver(offered);
  auto b = context::parse_semver(than);
  return a && b && context::compare_precedence(*a, *b) == std::strong_ordering::greater;
}

}  // namespace

Offer judge_offer(fw::App& app, const std::string& offered) {
  if (!newer(offered, kComparedVersion)) return Offer::Current;
  std::optional<std::string> pending;
  if (auto slot = state(app).QUIET_PENDING.lock(); *slot) pending = (*slot)->update.version;
  if (pending && !newer(offered, *pending)) return Offer::Held;
  return Offer::Take;
}

void keep_pending(fw::App& app, const std::shared_ptr<UpdateService>& service, Release release) {
  const std::string to = release.version;
  auto bytes = service->download(release, {});
  if (!bytes) {
    record({{"stage", "download-failed"},
            {"error", bytes.error()},
            {"from", kRunningVersion},
            {"to", to}});
    return;
  }
  record(
      {{"stage", "downloaded"}, {"bytes", bytes->size()}, {"from", kRunningVersion}, {"to", to}});
  *state(app).QUIET_PENDING.lock() = QuietPending{std::move(release), std::move(*bytes), service};
}

void quiet_check(fw::App& app, const RoadDeps& deps) {
  MadeService made = deps.make_service(std::chrono::seconds(30), endpoint_override());
  if (auto* failed = std::get_if<ServiceSetupError>(&made)) {
    const std::string error = failed->step == ServiceSetupError::Step::Unparseable
                                  ? "endpoint: " + failed->text
                                  : failed->text;
    record({{"stage", "no-updater"}, {"error", error}, {"on", kRunningVersion}});
    return;
  }
  const auto service = std::get<std::shared_ptr<UpdateService>>(made);
  auto checked = service->check();
  if (!checked) {
    record({{"stage", "check-failed"}, {"error", checked.error()}, {"on", kRunningVersion}});
    return;
  }
  const Offer offer = *checked ? judge_offer(app, (*checked)->version) : Offer::Current;
  if (offer == Offer::Current) {
    record({{"stage", "current"}, {"version", kRunningVersion}});
    return;
  }
  // The pending update is at least as new: it stays, and nothing is fetched.
  if (offer == Offer::Held) return;
  record({{"stage", "found"}, {"from", kRunningVersion}, {"to", (*checked)->version}});
  keep_pending(app, service, std::move(**checked));
}

}  // namespace updates
