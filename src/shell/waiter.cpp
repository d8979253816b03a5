#include "shell/waiter.h"

#include "base/evlog.h"
#include "base/lost_process.h"
#include "cockpit_link/services.h"
#include "dock/services.h"
#include "updates/services.h"

#include <boost/url/parse.hpp>

#include <algorithm>

namespace shell {

namespace {

// One step of the cockpit's arrival, for whoever asks why a start was slow.
void record(const char* stage, int attempt, int64_t ms, const std::string& url,
            const std::string& reason, int status = 0) {
  fw::Json data{{"attempt", attempt},
                {"ms", ms},
                {"stage", stage},
                {"url", base::redact_url(url)},
                {"view", "cockpit"}};
  if (!reason.empty()) data["reason"] = reason;
  if (status != 0) data["status"] = status;
  base::evlog("cockpit-arrival", std::move(data));
}

bool ended(const ArrivalNews& news) {
  return news.what == Arrival::Stopped || news.what == Arrival::Gone;
}

}  // namespace

void run_cockpit_waiter(const WaiterDeps& deps, const std::string& cockpit,
                        const std::string& target) {
  // Never while an update installs; at most 12 s for a pending check.
  if (deps.gate_wait) deps.gate_wait();
  if (fw::stop_requested()) return;
  const fw::Clock& clock = *deps.clock;
  int failures = 0;
  int attempt = 0;
  size_t pause = 0;
  std::string page = target;
  for (;;) {
    while (!deps.server_answers(cockpit)) {
      if (!clock.sleep_for(std::chrono::milliseconds(kProbePauseMs))) return;
      // Told once per process: the count only grows.
      if (++failures == kWaitingAfterFailures && deps.signal_waiting) deps.signal_waiting();
    }
    const int64_t began = clock.steady_ms();
    // Logged once the load is asked for: the log stays off the start's path.
    deps.navigate(page);
    record("navigate", ++attempt, 0, page, {});
    ArrivalNews news = deps.await_outcome(std::chrono::milliseconds(kCommitBoundMs));
    if (ended(news)) return;
    if (news.what == Arrival::Committed) {
      const int64_t arrived = clock.steady_ms();
      record("committed", attempt, arrived - began, news.url, {});
      news = deps.await_loss();
      if (ended(news)) return;
      if (clock.steady_ms() - arrived >= kSteadyPageMs) pause = 0;
    }
    if (news.what == Arrival::Stalled)
      news.reason = "no commit within " + std::to_string(kCommitBoundMs) + " ms";
    record(arrival_stage(news.what), attempt, clock.steady_ms() - began,
           news.url.empty() ? page : news.url, news.reason, news.status);
    // A failed load leaves the splash in place (an error page that committed
    // was replaced by it at once); a lost process leaves the view blank, and
    // a load that hangs is replaced by a fresh splash.
    if (news.what != Arrival::Failed) deps.show_splash();
    if (deps.signal_waiting) deps.signal_waiting();
    // A page restored after an update that answers with an error may be
    // gone for good: the cockpit itself is what the agent needs.
    if (news.status != 0) page = cockpit;
    // A lost process waits as long as any view's: retried at once, one that
    // dies as it starts gives the engine's launcher another go at the shell.
    const auto wait = news.what == Arrival::Lost ? base::lost_process_pause(pause)
                                                 : std::chrono::milliseconds(kRetryPausesMs[pause]);
    if (!clock.sleep_for(wait)) return;
    pause = std::min(pause + 1, kRetryPausesMs.size() - 1);
  }
}

WaiterDeps waiter_deps(const std::shared_ptr<fw::App>& app, const fw::Clock* clock) {
  WaiterDeps d;
  const fw::Clock& c = clock ? *clock : app->clock();
  d.clock = &c;
  std::weak_ptr<fw::App> weak = app;
  d.gate_wait = [weak, cp = &c] {
    if (auto a = weak.lock()) updates::update_gate_wait(*a, *cp);
  };
  d.server_answers = [](const std::string& a) { return cockpit_link::server_answers(a); };
  d.signal_waiting = [weak] {
    if (auto a = weak.lock()) a->emit("cockpit-waiting", nullptr, dock::cockpit_page);
  };
  auto arrival = cockpit_arrival(*app);
  d.navigate = [weak, arrival](const std::string& target) {
    auto a = weak.lock();
    if (!a) return;
    // Armed before the load is asked for: its reports are this navigation's.
    arrival->arm();
    a->post_to_main([weak, arrival, target] {
      auto app = weak.lock();
      if (!app) return;
      auto view = app->window("main") ? app->webview("cockpit") : nullptr;
      if (!view) return arrival->tell(Arrival::Gone, target, "no cockpit webview");
      if (!boost::urls::parse_uri(target))
        return arrival->tell(Arrival::Gone, target, "the target is not an address");
      if (auto loaded = view->load(target); !loaded)
        arrival->tell(Arrival::Failed, target, loaded.error());
    });
  };
  // The arrival, not the application, is held while waiting.
  d.await_outcome = [arrival, cp = &c](std::chrono::milliseconds bound) {
    return arrival->await_outcome(*cp, bound);
  };
  d.await_loss = [arrival, cp = &c] { return arrival->await_loss(*cp); };
  d.show_splash = [weak] {
    auto a = weak.lock();
    if (!a) return;
    a->post_to_main([weak] {
      auto app = weak.lock();
      auto view = app && app->window("main") ? app->webview("cockpit") : nullptr;
      if (view) (void)view->load(fw::local_url("connecting.html"));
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
