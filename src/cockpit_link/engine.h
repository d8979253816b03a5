#pragma once
// The fill engine's two roads: the shell's own download (direct) and the
// cockpit page's request with its sign-in session (bridge), the 60 s cache in
// front of both, and the causes a failure is reported by. The engine files
// live only in memory: in answers, in the cache and in transit.

#include "framework/clock.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace cockpit_link {

// ---------------------------------------------------------------- causes

// A road's failure: "auth", "service", "unreachable" or "notready", and the
// HTTP status behind it (0 when there was none).
struct EngineFailure {
  std::string cause;
  std::uint16_t code = 0;
  bool operator==(const EngineFailure&) const = default;
};
// The engine files (a JSON object of file name to source text), or a failure.
using RoadResult = std::variant<fw::Json, EngineFailure>;

// Yes for the causes that prove the product server failed or could not be
// reached ("auth", "service", "unreachable"); "notready" only means the shell
// could not ask.
bool engine_cause_proves_our_server_failed(std::string_view cause);
// The proven causes as a compact JSON array, in the loaders' order.
std::string engine_proven_causes_json();

// Reads a body that came with a 2xx status: `files` at the top, else `files`
// inside a `data` object; only a JSON object counts as the engine.
RoadResult engine_files_from_body(std::string_view body, std::uint16_t status);

// The direct road: GET /api/fill/engine through http_call, with the access
// key when one is set. Blocking.
RoadResult engine_direct_fetch(fw::App& app);

// ---------------------------------------------------------------- cache

// The last engine fetched and when (monotonic ms). A leaf lock; only a
// success writes it and nothing clears it.
class EngineCache {
 public:
  // The files when they were stored less than 60 s before `now_ms`.
  std::optional<fw::Json> fresh(std::int64_t now_ms) const;
  void store(fw::Json files, std::int64_t now_ms);

 private:
  mutable std::mutex mu_;
  std::optional<std::pair<fw::Json, std::int64_t>> slot_;
};
extern EngineCache ENGINE_CACHE;
inline constexpr std::int64_t kEngineFreshMs = 60'000;

// What fetch_engine runs besides the cache.
struct EngineRoads {
  // The direct road on the blocking pool; an error when the worker failed.
  std::function<fw::Result<RoadResult>()> direct;
  // The bridge road; never fails otherwise.
  std::function<RoadResult()> bridge;
  const fw::Clock* clock = nullptr;  // null: the real clock
};
// The answer of fetch_engine: {ok: true, files} or {ok: false, cause, code}.
fw::Json fetch_engine_answer(EngineCache& cache, const EngineRoads& roads);

// ---------------------------------------------------------------- bridge

// The body a cockpit page without the bridge delivers, with status 0.
inline constexpr std::string_view kEngineBridgeAbsent = "__zav_engine_bridge_absent__";

struct EngineDelivery {
  std::uint16_t status = 0;  // 0: the page's request did not complete
  std::string body;
};
enum class WaitEnd { delivered, timed_out, closed };
struct EngineWait {
  WaitEnd end = WaitEnd::timed_out;
  EngineDelivery delivery;
};

// What one bridge request needs; tests give their own.
struct BridgeDeps {
  // Hands the cockpit step for that id to the main thread; false when refused.
  std::function<bool(std::uint64_t id)> post_step;
  // Runs the wait on the blocking pool; an error when the worker failed.
  std::function<fw::Result<EngineWait>(std::function<EngineWait()>)> on_pool;
  std::chrono::milliseconds limit{20'000};
};
RoadResult fetch_engine_via_cockpit(fw::App& app, const BridgeDeps& deps);
RoadResult fetch_engine_via_cockpit(fw::App& app);

// Hands a delivery to the request waiting under `id` and ends its waiting;
// false when none waits (never issued, finished or already delivered).
bool deliver_engine(fw::App& app, std::uint64_t id, EngineDelivery delivery);
// Requests waiting now.
std::size_t engine_waiters(fw::App& app);

// The script the step evaluates in the cockpit page for request `id`.
std::string engine_bridge_call_script(std::uint64_t id);
// The step: on the main thread, finds the cockpit webview and, when it shows
// the cockpit's configured origin, evaluates the call script there; on any
// other origin the request ends at once as a page without the bridge.
bool engine_bridge_call_on_main(fw::App& app, std::uint64_t id);

// Whether a page call comes from the cockpit webview of the window `main`
// on the cockpit's configured origin.
bool from_cockpit_page(const fw::Caller& caller);
// The configured cockpit origin; none when the address has none.
std::optional<std::string> cockpit_origin();
// Where both roads ask for the engine: the cockpit address + /api/fill/engine.
std::string engine_address();

}  // namespace cockpit_link
