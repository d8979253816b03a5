// The start-up road: one check at start, and a found update downloaded and
// installed at once while the splash shows it, then the relaunch.
#include "updates/services.h"

#include "base/evlog.h"
#include "updates/quiet.h"
#include "updates/roads.h"
#include "updates/state.h"

namespace updates {

namespace {

void record_check(fw::Json data) { base::evlog("update", std::move(data)); }

void settle(fw::App& app) {
  state(app).UPDATE_STATE.store(kUpdateSettled, std::memory_order_release);
}

// 100 × received / total, whole part, at most 100; none without a total.
std::optional<std::uint64_t> percent(std::uint64_t received, std::optional<std::uint64_t> total) {
  if (!total || *total == 0) return std::nullopt;
  const unsigned __int128 p = static_cast<unsigned __int128>(received) * 100 / *total;
  return p > 100 ? 100 : static_cast<std::uint64_t>(p);
}

}  // namespace

void run_update_check(std::shared_ptr<fw::App> app, const RoadDeps& deps) {
  relaunch_arrived();
  update_say(*app, "checking", std::nullopt, std::nullopt);
  const auto override_value = endpoint_override();
  MadeService made = deps.make_service(std::chrono::seconds(10), override_value);
  if (auto* failed = std::get_if<ServiceSetupError>(&made)) {
    using Step = ServiceSetupError::Step;
    if (failed->step == Step::Build)
      record_check({{"stage", "no-updater"}, {"error", failed->text}});
    else
      record_check({{"stage", failed->step == Step::Unparseable ? "endpoint-override-unparseable"
                                                                : "endpoint-override-refused"},
                    {"endpoint", override_value.value_or("")},
                    {"error", failed->text}});
    settle(*app);
    update_say_failed(*app, "setup");
    return;
  }
  const auto service = std::get<std::shared_ptr<UpdateService>>(made);

  auto checked = service->check();
  if (!checked) {
    record_check({{"stage", "check-failed"}, {"error", checked.error()}, {"on", kRunningVersion}});
    settle(*app);
    update_say_failed(*app, "check");
    return;
  }
  if (!*checked) {
    record_check({{"stage", "current"}, {"version", kRunningVersion}});
    settle(*app);
    update_say(*app, "none", std::nullopt, std::nullopt);
    return;
  }
  Release release = std::move(**checked);
  const std::string found = release.version;
  record_check({{"stage", "found"}, {"from", kRunningVersion}, {"to", found}});
  // Once the gate's ceiling has let the cockpit load, a restart would pull
  // the page from under the agent: the quiet road installs it when idle.
  int expected = kUpdatePending;
  if (!state(*app).UPDATE_STATE.compare_exchange_strong(expected, kUpdateInstalling,
                                                        std::memory_order_acq_rel)) {
    record_check({{"stage", "deferred"}, {"road", "quiet"}, {"to", found}});
    if (!quietupdate1::off() && judge_offer(*app, found) == Offer::Take)
      keep_pending(*app, service, std::move(release));
    return;
  }
  update_say(*app, "downloading", found, 0);

  std::uint64_t received = 0;
  auto on_piece = [&](std::uint64_t length, std::optional<std::uint64_t> total) {
    received += length;
    update_say(*app, "downloading", found, percent(received, total));
  };
  fw::Status installed = [&]() -> fw::Status {
    auto bytes = service->download(release, on_piece);
    if (!bytes) return fw::err(bytes.error());
    return service->install(release, *bytes);
  }();
  if (!installed) {
    record_check({{"stage", "install-failed"},
                  {"error", installed.error()},
                  {"on", kRunningVersion},
                  {"version", found}});
    settle(*app);
    update_say_failed(*app, "install");
    return;
  }
  record_check({{"stage", "installed"}, {"version", found}});
  update_say(*app, "restarting", found, 100);
  deps.clock->sleep_for(std::chrono::milliseconds(150));
  if (auto relaunched = deps.relaunch(); !relaunched) {
    // The new version is in place; it runs from the next start.
    record_check({{"stage", "relaunch-failed"}, {"error", relaunched.error()}});
    settle(*app);
  }
}

void run_update_check(std::shared_ptr<fw::App> app) {
  run_update_check(std::move(app), real_road_deps());
}

}  // namespace updates
