#include "base/lost_process.h"

#include "base/evlog.h"
#include "base/recovery_budget.h"
#include "base/scrub.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace base {

std::chrono::milliseconds lost_process_pause(std::size_t nth) {
  return kLostProcessPauses[std::min(nth, kLostProcessPauses.size() - 1)];
}

namespace {

// One view's side of it; touched on the main thread only.
struct Watch {
  explicit Watch(const fw::Clock& clock)
      : budget(clock, kProcessRecoveries,
               std::chrono::duration_cast<std::chrono::milliseconds>(kProcessRecoveryWindow)) {}
  RecoveryBudget budget;
  std::string shown;  // the address of the last page that committed
  // The view's own address is its page's: the last stage was a commit or a
  // finish, so no load under way or failed has moved it.
  bool settled = false;
  // A recovery load is under way: its commit or failure is logged.
  bool recovering = false;
  std::string target;  // what the recovery loads
  std::string reason;  // why the process it replaces ended
  int attempt = 0;
  // Raised by every load the view starts and every loss: a paced reload
  // whose turn has passed stands down.
  std::uint64_t turn = 0;
  GaveUpHandler gave_up;
};

// The address the view showed when its process ended: the view's own once
// settled (same-document moves included). A load under way may be a form's
// POST on its way out, and a failed one never showed: then the page that
// last committed.
std::string shown_address(const Watch& w, const fw::PageLoadEvent& ev) {
  if (w.settled && !ev.url.empty()) return ev.url;
  return w.shown.empty() ? ev.url : w.shown;
}

void recover(fw::App& app, fw::Webview& view, const std::shared_ptr<Watch>& w,
             const fw::PageLoadEvent& ev) {
  const std::string address = shown_address(*w, ev);
  w->settled = false;
  w->recovering = false;
  const std::uint64_t turn = ++w->turn;
  const std::string label = view.label();
  const bool allowed = w->budget.take();
  w->attempt = allowed ? w->budget.taken() : w->budget.allowed() + 1;
  w->reason = ev.error;
  evlog("web-process-lost", fw::Json{{"attempt", w->attempt},
                                     {"reason", ev.error},
                                     {"url", redact_url(address)},
                                     {"view", label}});
  if (!allowed) {
    evlog("web-process-gave-up",
          fw::Json{{"reason", ev.error},
                   {"recoveries", w->budget.allowed()},
                   {"url", redact_url(address)},
                   {"view", label},
                   {"window_s",
                    std::chrono::duration_cast<std::chrono::seconds>(w->budget.window()).count()}});
    if (w->gave_up) w->gave_up(view, address, ev.error);
    return;
  }
  auto failed = [label, address, reason = ev.error](const std::string& why) {
    evlog("web-process-recover-failed",
          fw::Json{
              {"error", why}, {"reason", reason}, {"url", redact_url(address)}, {"view", label}});
  };
  if (address.empty()) {
    failed("the view showed no address");
    return;
  }
  // The same view, not a later one under its label: a view rebuilt
  // meanwhile loads what it was built for.
  std::weak_ptr<fw::Webview> same;
  if (auto found = app.webview(label); found.get() == &view) same = found;
  auto load = [same, w, address, failed, turn] {
    auto v = same.lock();
    if (!v || v->closed() || w->turn != turn) return;
    w->recovering = true;
    w->target = address;
    if (auto loaded = v->load(address); !loaded) {
      w->recovering = false;
      failed(loaded.error());
    }
  };
  // Loaded from the loop after the pause, counted from the loss.
  const auto pause = lost_process_pause(static_cast<std::size_t>(w->attempt - 1));
  auto started =
      app.start_thread("lost-process-reload",
                       [weak = app.weak_from_this(), &clock = app.clock(), pause, load, failed] {
                         if (!clock.sleep_for(pause)) return;
                         auto a = weak.lock();
                         if (!a || !a->post_to_main(load)) failed("the main loop has ended");
                       });
  if (!started) failed(started.error());
}

}  // namespace

fw::PageLoadHandler recover_lost_process(fw::App& app, fw::PageLoadHandler inner,
                                         GaveUpHandler gave_up) {
  auto w = std::make_shared<Watch>(app.clock());
  w->gave_up = std::move(gave_up);
  return [weak = app.weak_from_this(), w, inner = std::move(inner)](fw::Webview& view,
                                                                    const fw::PageLoadEvent& ev) {
    if (inner) inner(view, ev);
    switch (ev.stage) {
      case fw::PageLoadStage::Started:
        w->settled = false;
        ++w->turn;
        break;
      case fw::PageLoadStage::Committed:
        w->settled = true;
        w->shown = ev.url;
        if (w->recovering)
          evlog("web-process-recovered", fw::Json{{"attempt", w->attempt},
                                                  {"reason", w->reason},
                                                  {"url", redact_url(ev.url)},
                                                  {"view", view.label()}});
        w->recovering = false;
        break;
      case fw::PageLoadStage::Finished:
        w->settled = true;
        break;
      case fw::PageLoadStage::Failed:
        w->settled = false;
        // The engine may still fail the load the process took with it.
        if (!w->recovering || ev.url != w->target) break;
        evlog("web-process-recover-failed", fw::Json{{"error", ev.error},
                                                     {"reason", w->reason},
                                                     {"url", redact_url(ev.url)},
                                                     {"view", view.label()}});
        w->recovering = false;
        break;
      case fw::PageLoadStage::ProcessEnded:
        if (auto app = weak.lock()) recover(*app, view, w, ev);
        break;
    }
  };
}

}  // namespace base
