// The one-shot steps the cockpit link posts to the main thread, and the chain flags
// of the background messages.
#include "cockpit_link/services.h"

#include "base/guarded.h"
#include "cockpit_link/state.h"
#include "dock/services.h"
#include "framework/url.h"

#include <chrono>
#include <cstdint>
#include <map>

namespace cockpit_link {

namespace {

// What the step needs of the application; a step that outlives it does nothing.
template <typename F>
bool post_step(fw::App& app, F step) {
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  return app.post_to_main([weak, step = std::move(step)]() mutable {
    if (auto self = weak.lock()) step(*self);
  });
}

constexpr std::int64_t kChainFreshS = 600;

}  // namespace

bool navigate_cockpit_on_main(fw::App& app, std::string address) {
  return post_step(app, [address = std::move(address)](fw::App& a) {
    if (!a.window("main")) return;
    auto view = a.webview("cockpit");
    if (!view) return;
    auto parsed = fw::parse_absolute_url(address);
    if (!parsed) return;
    (void)view->load(*parsed);
  });
}

bool pop_carrier_on_main(fw::App& app, std::string carrier) {
  return post_step(
      app, [carrier = std::move(carrier)](fw::App& a) { dock::open_carrier(a, carrier, true); });
}

bool ensure_portal_on_main(fw::App& app, std::string carrier) {
  return post_step(app, [carrier = std::move(carrier)](fw::App& a) {
    (void)dock::ensure_tab(a, carrier, "portal", std::nullopt);
  });
}

void chain_set(fw::App& app, const std::string& name) {
  (*state(app).CHAIN_FLAGS.lock())[name] = app.clock().steady_ms();
}

bool chain_fresh(fw::App& app, const std::string& name, bool consume) {
  auto flags = state(app).CHAIN_FLAGS.lock();
  auto it = flags->find(name);
  if (it == flags->end()) return false;
  // Whole seconds since it was set.
  const bool fresh = (app.clock().steady_ms() - it->second) / 1000 < kChainFreshS;
  if (consume) flags->erase(it);
  return fresh;
}

}  // namespace cockpit_link
