// The one-shot steps the link posts to the main thread, and the chain flags
// of the background messages.
#include "cockpit/services.h"

#include "base/guarded.h"
#include "dock/services.h"
#include "framework/url.h"

#include <chrono>
#include <map>

namespace cockpit {

namespace {

// What the step needs of the application; a step that outlives it does nothing.
template <typename F>
bool post_step(fw::App& app, F step) {
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  // The result tells only whether the step was queued, not whether it ran or achieved anything.
  return app.post_to_main([weak, step = std::move(step)]() mutable {
    if (auto self = weak.lock()) step(*self);
  });
}

using Instant = std::chrono::steady_clock::time_point;
// Time of the last chain_set by flag name. An entry stays until a consuming check erases it, even
// when stale; the steady clock keeps its age immune to wall-clock changes.
base::Guarded<std::map<std::string, Instant>> CHAIN_FLAGS;
constexpr auto kChainFresh = std::chrono::seconds(600);

}  // namespace

bool navigate_cockpit_on_main(fw::App& app, std::string address) {
  return post_step(app, [address = std::move(address)](fw::App& a) {
    // Window and view are looked up when the step runs, since either may have gone after posting.
    if (!a.window("main")) return;
    auto view = a.webview("cockpit");
    if (!view) return;
    auto parsed = fw::parse_absolute_url(address);
    if (!parsed) return;
    (void)view->load(*parsed);
  });
}

bool pop_carrier_on_main(fw::App& app, std::string carrier) {
  return post_step(app, [carrier = std::move(carrier)](fw::App& a) { dock::open_carrier(a, carrier, true); });
}

bool ensure_portal_on_main(fw::App& app, std::string carrier) {
  return post_step(app, [carrier = std::move(carrier)](fw::App& a) {
    (void)dock::ensure_tab(a, carrier, "portal", std::nullopt);
  });
}

// Setting a flag again restarts its 600 s.
void chain_set(const std::string& name) { (*CHAIN_FLAGS.lock())[name] = std::chrono::steady_clock::now(); }

bool chain_fresh(const std::string& name, bool consume) {
  // Held through lookup, age test and erase, so two consuming checks cannot both take one flag.
  auto flags = CHAIN_FLAGS.lock();
  auto it = flags->find(name);
  if (it == flags->end()) return false;
  // The age is cut to whole seconds: 599.9 s counts as 599 and is fresh, 600 s is not.
  const bool fresh =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - it->second) < kChainFresh;
  if (consume) flags->erase(it);
  return fresh;
}

}  // namespace cockpit
