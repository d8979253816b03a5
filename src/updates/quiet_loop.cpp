// The quiet update loop: checks at jittered (or pinned) intervals and, while
// an update waits, probes the seat about every 65 s; installs on the second
// quiet pass in a row.
#include "updates/quiet.h"

#include "base/evlog.h"
#include "dock/services.h"
#include "framework/env.h"
#include "updates/state.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace updates {

namespace {

constexpr std::uint64_t kMinSleepMs = 1'000;
constexpr std::uint64_t kMinPinnedS = 20;
constexpr std::uint64_t kWaitingRepeatMs = 900'000;
constexpr const char* kProbeCall = "window.__zavQuietProbe&&window.__zavQuietProbe()";

void record_loop(fw::Json data) {
  data["road"] = "quiet";
  base::evlog("update", std::move(data));
}

void sleep_ms(const fw::Clock& clock, std::uint64_t ms) {
  clock.sleep_for(
      std::chrono::milliseconds(static_cast<std::int64_t>(std::min<std::uint64_t>(ms, INT64_MAX))));
}

std::optional<std::string> pending_version(fw::App& app) {
  auto slot = state(app).QUIET_PENDING.lock();
  if (!*slot) return std::nullopt;
  return (*slot)->update.version;
}

// Posted, never awaited: the page answers through quiet_update_report.
void ask_for_report(fw::App& app) {
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  (void)app.post_to_main([weak] {
    auto a = weak.lock();
    if (!a || !a->window("main")) return;
    if (auto view = a->webview("cockpit")) (void)view->eval(kProbeCall);
  });
}

// (dock busy, code asked): a vendor page in a live carrier's tab, an open
// texted-code ask of a live carrier.
std::pair<bool, bool> seat_flags(fw::App& app) {
  const dock::DockView d = dock::dock_view(app);
  auto is_live = [&](std::string_view id) {
    return std::find(d.live.begin(), d.live.end(), id) != d.live.end();
  };
  bool busy = false;
  for (const auto& [key, address] : d.urls) {
    const std::string_view id = std::string_view(key).substr(0, key.find(':'));
    if (is_live(id) && quietupdate1::dock_url_busy(address)) {
      busy = true;
      break;
    }
  }
  std::vector<std::string> labels;
  {
    for (const auto& entry : dock::board(app).pin_asks()) labels.push_back(entry.first);
  }
  const bool asked = std::any_of(labels.begin(), labels.end(), [&](const std::string& label) {
    return is_live(dock::dock_id_for_label(label, d.active));
  });
  return {busy, asked};
}

}  // namespace

namespace quietupdate1 {

namespace {

// A count from the environment: trimmed, an optional "+" and decimal digits
// that fit 64 bits; none for anything else.
std::optional<std::uint64_t> env_count(const char* name) {
  auto v = fw::env_get(name);
  if (!v) return std::nullopt;
  const std::string t = fw::trim_ws(*v);
  std::string_view s = t;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::uint64_t> pinned_interval_s() { return env_count("ZAV_QUIETUPDATE1_EVERY_S"); }

Pace pace() {
  Pace p;
  const auto test_ms = env_count("ZAV_QUIETUPDATE1_TEST_MS");
  if (!test_ms || *test_ms == 0) return p;
  p.check_every_ms = *test_ms;
  p.pending_sleep_ms = *test_ms;
  p.probe_wait_ms = *test_ms;
  p.typing_within_ms = *test_ms;
  return p;
}

std::uint64_t jitter_ms(std::uint64_t seed, std::uint64_t k) {
  // The first output of a SplitMix64 generator whose state is seed + k.
  std::uint64_t z = seed + k + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return z % 1'800'001 + 1'800'000;
}

}  // namespace quietupdate1

void quiet_update_loop(std::shared_ptr<fw::App> app, const RoadDeps& deps) {
  // The loop holds the application only while it uses it; once the
  // application is gone it ends at its next wake.
  std::weak_ptr<fw::App> weak = app;
  app.reset();
  const fw::Clock& clock = *deps.clock;
  auto now = [&] {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(clock.system_ms(), 0));
  };
  const auto pinned = quietupdate1::pinned_interval_s();
  const quietupdate1::Pace pace = quietupdate1::pace();
  const std::uint64_t seed = now() ^ (static_cast<std::uint64_t>(::getpid()) << 32);
  auto interval = [&](std::uint64_t k) -> std::uint64_t {
    if (pace.check_every_ms) return *pace.check_every_ms;
    if (!pinned) return quietupdate1::jitter_ms(seed, k);
    const std::uint64_t s = std::max(*pinned, kMinPinnedS);
    // A pin past 64 bits of milliseconds is read as "never".
    return s > UINT64_MAX / 1000 ? UINT64_MAX : s * 1000;
  };
  auto later = [](std::uint64_t t, std::uint64_t d) {
    return d > UINT64_MAX - t ? UINT64_MAX : t + d;
  };

  std::uint64_t next_check = later(now(), interval(0));
  {
    const std::uint64_t t = now();
    record_loop({{"stage", "armed"},
                 {"first_ask_in_s", (next_check > t ? next_check - t : 0) / 1000},
                 {"version", kRunningVersion}});
  }
  std::uint64_t checks = 0;
  int quiet_passes = 0;
  std::vector<std::string> last_reasons;
  std::uint64_t last_waiting_at = 0;

  // None once the application is gone.
  auto pending_version_now = [&]() -> std::optional<std::optional<std::string>> {
    auto a = weak.lock();
    if (!a) return std::nullopt;
    return pending_version(*a);
  };
  for (;;) {
    const auto before = pending_version_now();
    if (!before) return;
    const bool pending = before->has_value();
    const std::uint64_t t = now();
    const std::uint64_t pause = pending
                                    ? pace.pending_sleep_ms
                                    : std::max(kMinSleepMs, next_check > t ? next_check - t : 0);
    sleep_ms(clock, pause);
    if (weak.expired()) return;
    if (now() >= next_check) {
      if (auto a = weak.lock()) quiet_check(*a, deps);
      ++checks;
      next_check = later(now(), interval(checks));
    }
    const auto after = pending_version_now();
    if (!after) return;
    const auto& to = *after;
    if (!to) continue;

    if (auto a = weak.lock()) ask_for_report(*a);
    sleep_ms(clock, pace.probe_wait_ms);
    auto held = weak.lock();
    if (!held) return;
    const std::optional<quietupdate1::Report> report = *state(*held).QUIET_REPORT.lock();
    const auto seat = seat_flags(*held);
    held.reset();
    const auto reasons =
        quietupdate1::wait_reasons_within(report, seat, now(), pace.typing_within_ms);
    if (reasons.empty()) {
      if (quiet_passes == 0) {
        quiet_passes = 1;
      } else {
        if (auto a = weak.lock()) quiet_install(*a, deps);
        quiet_passes = 0;
      }
      continue;
    }
    const std::uint64_t at = now();
    const std::uint64_t age = at > last_waiting_at ? at - last_waiting_at : 0;
    if (reasons != last_reasons || age > kWaitingRepeatMs) {
      record_loop({{"stage", "waiting"}, {"on", kRunningVersion}, {"to", *to}, {"why", reasons}});
      last_reasons = reasons;
      last_waiting_at = now();
    }
    quiet_passes = 0;
  }
}

void quiet_update_loop(std::shared_ptr<fw::App> app) {
  quiet_update_loop(std::move(app), real_road_deps());
}

}  // namespace updates
