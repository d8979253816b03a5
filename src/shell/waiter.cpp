#include "shell/waiter.h"

#include "cockpit/services.h"
#include "dock/services.h"
#include "updates/services.h"

#include <boost/url/parse.hpp>

namespace shell {

void run_cockpit_waiter(const WaiterDeps& deps, const std::string& cockpit,
                        const std::string& target) {
  // Never while an update installs; at most 12 s for a pending check.
  if (deps.gate_wait) deps.gate_wait();
  if (fw::stop_requested()) return;
  int failures = 0;
  while (!deps.server_answers(cockpit)) {
    if (!deps.clock->sleep_for(std::chrono::milliseconds(kProbePauseMs))) return;
    // Told once per process: the count only grows.
    if (++failures == kWaitingAfterFailures && deps.signal_waiting) deps.signal_waiting();
  }
  deps.navigate(target);
}

WaiterDeps waiter_deps(const std::shared_ptr<fw::App>& app, const fw::Clock& clock) {
  WaiterDeps d;
  d.clock = &clock;
  std::weak_ptr<fw::App> weak = app;
  d.gate_wait = [weak, &clock] {
    if (auto a = weak.lock()) updates::update_gate_wait(*a, clock);
  };
  d.server_answers = [](const std::string& a) { return cockpit::server_answers(a); };
  d.signal_waiting = [weak] {
    if (auto a = weak.lock()) a->emit("cockpit-waiting", nullptr, dock::cockpit_page);
  };
  d.navigate = [weak](const std::string& target) {
    auto a = weak.lock();
    if (!a) return;
    a->post_to_main([weak, target] {
      auto app = weak.lock();
      if (!app || !app->window("main")) return;
      auto view = app->webview("cockpit");
      if (!view || !boost::urls::parse_uri(target)) return;
      (void)view->load(target);
    });
  };
  return d;
}

void run_settle_retiles(std::shared_ptr<fw::App> app, const fw::Clock& clock) {
  std::weak_ptr<fw::App> weak = app;
  app.reset();
  for (int pause : kSettlePausesMs) {
    if (!clock.sleep_for(std::chrono::milliseconds(pause))) return;
    auto a = weak.lock();
    if (!a) return;
    // Posted, not awaited: each pause counts from the previous post.
    a->post_to_main([weak] {
      if (auto app = weak.lock()) dock::retile(*app);
    });
  }
}

void run_quiet_update_thread(std::shared_ptr<fw::App> app) {
  updates::quiet_update_loop(std::move(app));
}

}  // namespace shell
