// The quiet install: the pending update is taken, the agent's place saved for
// the next start, the update installed and the shell relaunched.
#include "updates/quiet.h"

#include "base/evlog.h"
#include "base/folders.h"
#include "base/private_files.h"
#include "base/scrub.h"
#include "updates/state.h"

#include <filesystem>

namespace updates {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRestoreFile = "quietupdate1-restore.json";

void record_install(fw::Json data) {
  data["road"] = "quiet";
  base::evlog("update", std::move(data));
}

struct Place {
  bool have_window = false;
  std::string url;
  std::optional<std::array<double, 4>> window;
};

// Read on the main thread, where the window and the webview live; none when
// the main thread did not answer in time.
std::optional<Place> read_place(fw::App& app, std::chrono::milliseconds limit) {
  auto got = app.run_on_main<Place>(
      [&app] {
        Place p;
        auto window = app.window("main");
        if (!window) return p;
        p.have_window = true;
        if (auto view = app.webview("cockpit")) p.url = view->url();
        auto pos = window->outer_position();
        auto size = window->inner_size();
        auto scale = window->scale_factor();
        if (pos && size && scale && *scale > 0)
          p.window = std::array<double, 4>{pos->x / *scale, pos->y / *scale, size->w / *scale,
                                           size->h / *scale};
        return p;
      },
      limit);
  if (!got) return std::nullopt;
  return *got;
}

}  // namespace

void quiet_install(fw::App& app, const RoadDeps& deps) {
  std::optional<QuietPending> pending;
  pending.swap(*state(app).QUIET_PENDING.lock());
  if (!pending) return;
  const std::string to = pending->update.version;

  const auto dir = base::app_data_dir();
  if (dir) {
    const std::optional<Place> read = read_place(app, deps.place_read_limit);
    if (!read) {
      // A busy main thread: the agent's page would be lost on the relaunch.
      // The update stays pending for a later quiet pass.
      auto slot = state(app).QUIET_PENDING.lock();
      if (!*slot) *slot = std::move(pending);
      return;
    }
    const Place& place = *read;
    if (place.have_window) {
      const quietupdate1::Restore r{place.url, base::now_ms(), kRunningVersion, to, place.window};
      // The file holds the agent's page address: the user's alone, and
      // renamed over whole so a kill mid-write leaves no half file.
      const bool ok = base::make_private_dirs(*dir) &&
                      base::replace_private(*dir / kRestoreFile, quietupdate1::restore_text(r));
      record_install({{"stage", "place-saved"},
                      {"ok", ok},
                      {"url", base::redact_url(place.url)},
                      {"window", place.window.has_value()}});
    }
  }
  record_install({{"stage", "installing"}, {"from", kRunningVersion}, {"to", to}});
  fw::Status installed = pending->service
                             ? pending->service->install(pending->update, pending->bytes)
                             : fw::Status(fw::err("no update service holds the download"));
  if (!installed) {
    if (dir) {
      std::error_code ec;
      fs::remove(*dir / kRestoreFile, ec);
    }
    record_install({{"stage", "install-failed"},
                    {"error", installed.error()},
                    {"on", kRunningVersion},
                    {"version", to}});
    return;
  }
  record_install({{"stage", "installed"}, {"version", to}});
  deps.clock->sleep_for(std::chrono::milliseconds(150));
  if (auto relaunched = deps.relaunch(); !relaunched)
    record_install({{"stage", "relaunch-failed"}, {"error", relaunched.error()}});
}

}  // namespace updates
