#include "dock/standin_closer.h"

namespace dock {

void stand_in_closer(const std::weak_ptr<fw::App>& app, const std::string& label,
                     const fw::Clock& clock) {
  if (!clock.sleep_for(kStandInLifetime)) return;
  auto live = app.lock();
  if (!live) return;
  // A close request, as the window's close button makes it: the window-event
  // handling sees it first.
  (void)live->post_to_main([app, label] {
    auto a = app.lock();
    if (!a) return;
    if (auto w = a->window(label); w && !w->closed()) (void)w->close();
  });
}

void start_stand_in_closer(const std::shared_ptr<fw::App>& app, std::string label,
                           const fw::Clock& clock) {
  std::weak_ptr<fw::App> weak = app;
  // No thread: the stand-in stays, which is what the default mode does too.
  (void)app->start_thread("stand-in-closer", [weak, label = std::move(label), &clock] {
    stand_in_closer(weak, label, clock);
  });
}

}  // namespace dock
