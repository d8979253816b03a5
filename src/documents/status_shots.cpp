// Screenshots of the docked carrier when a status report of the fill
// scripts names a new screen.

#include "documents/shots.h"

#include "base/evlog.h"
#include "base/guarded.h"
#include "documents/services.h"
#include "documents/state.h"
#include "framework/clock.h"

#include <chrono>
#include <memory>
#include <string>

namespace documents {

namespace {

constexpr std::chrono::milliseconds kSettle{1400};

bool flag(const fw::Json& payload, const char* key) {
  if (!payload.is_object()) return false;
  auto it = payload.find(key);
  return it != payload.end() && it->is_boolean() && it->get<bool>();
}

std::string screen_of(const fw::Json& payload) {
  if (!payload.is_object()) return {};
  auto it = payload.find("screen");
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The one place this file hands work to a pool. A shot the full pool
// refuses is logged and not taken; the label stays taken.
void start_shot(fw::App& app, std::string label) {
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  auto queued = app.runtime().spawn_blocking(
      [weak, label] {
        if (!fw::real_clock().sleep_for(kSettle)) return;
        auto app = weak.lock();
        if (!app || app->loop_ended()) return;
        (void)save_carrier_shot(*app, label, std::nullopt);
      },
      "status-shot");
  if (!queued) base::evlog("status-shot-refused", {{"label", label}, {"why", queued.error()}});
}

}  // namespace

void maybe_shot_on_status(fw::App& app, const fw::Json& payload) {
  const bool gate = flag(payload, "atSubmitGate");
  if (!flag(payload, "running") && !gate) return;
  const std::string screen = screen_of(payload);
  if (screen.empty()) return;
  std::string label = gate ? "SUBMIT-GATE " + screen : screen;
  {
    auto last = state(app).LAST_STATUS_SHOT.lock();
    if (*last == label) return;
    *last = label;
  }
  start_shot(app, std::move(label));
}

}  // namespace documents
