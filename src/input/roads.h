#pragma once
// Posting a checked plan as native input, strictly one step after another
// with fixed pauses between events. Clicks go by the chosen road:
// - "nsevent", the window road: a button press and release built on the main
//   thread and handed to the calling webview's own widget (no pointer moves);
//   a press that cannot be delivered falls back to the system road;
// - "cgwin" and "pid", the system road: XTest at the screen point (the
//   "cgwin" road also reads and reports the window's id).
// Typed text and special keys always go by the system road (X keysyms).
// Before each step's checks, before a lent key is lent again and before the
// lent keys go back at the end, the run waits until the UI has taken every
// event it sent on the system road, so a lagging UI never sees a key typing
// another character, and a step is checked on the focus the last click gave.

#include "framework/clock.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "input/geometry.h"
#include "input/trust_rules.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace input {

// One input step ready to post.
struct TrustStep {
  enum class Kind { Click, Type, Key } kind = Kind::Click;
  double x = 0, y = 0;       // a click's page point (CSS pixels)
  bool field = false;        // a click that only focuses a form field
  std::string text;          // the text to type
  std::uint32_t keysym = 0;  // a key's X keysym
};

// Asked before each step and before a click falls back to the system road
// (`system` then true): a sentence stops the run there, as a refusal.
using StepGuard = std::function<std::optional<std::string>(const TrustStep& step, bool system)>;

struct RunOutcome {
  std::optional<fw::Json> hits;  // every step posted: one record per click (two for a fallback)
  std::string error;             // the run ended with this failure
  std::optional<std::string> refused;  // a guard stopped the run
};

// Blocks for the whole plan; call on a blocking worker.
RunOutcome cg_execute(fw::App& app, const std::vector<TrustStep>& steps, const TrustGeom& geom,
                      MacClickRoad road, const std::shared_ptr<fw::Webview>& view,
                      const StepGuard& guard, const fw::Clock& clock = fw::real_clock());

// One press (down) or release on the window road, waited for at most 1.5 s:
// the click record, or an error text.
fw::Result<fw::Json> window_mouse(fw::App& app, const std::shared_ptr<fw::Webview>& view, bool down,
                                  bool report, double x, double y, double zoom);

}  // namespace input
