#pragma once
// The cockpit's arrival: what became of the waiter's navigation, as the
// cockpit webview's page-load reports tell it. The waiter arms a navigation
// and waits here for its outcome (a commit, a failure, a lost web process, or
// nothing at all within a bound); once the page has arrived it waits here for
// the page's web process to be lost. A page that commits with a server's
// error answer has not arrived: it is a failed try. The reports come on the
// main thread, the waits run on the waiter's own.

#include "framework/clock.h"
#include "framework/platform.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace shell {

enum class Arrival {
  Committed,  // the page committed: the cockpit is there
  Failed,     // the load failed before it committed, or committed an error answer
  Stalled,    // nothing committed within the bound
  Lost,       // the view's web process ended
  Gone,       // the window or the cockpit webview is gone: nothing to wait for
  Stopped,    // the waiting thread was asked to stop
};

struct ArrivalNews {
  Arrival what = Arrival::Stopped;
  std::string url;     // the address committed, failed or lost
  std::string reason;  // why it failed or was lost
  int status = 0;      // Failed: the error answer's HTTP status; 0 when the load itself failed
};

// Whether a main document answered with `status` is an error page in place
// of the cockpit (a server error, 404, 408 or 429): a deploy or an overloaded
// proxy says so for a while, and the page is worth asking for again.
bool error_answer(int status);

// What the cockpit's page-load handler does after a report.
enum class AfterReport {
  Nothing,
  TellWaiting,  // the splash is back after a navigation came to nothing
  ShowSplash,   // an error answer committed: the splash goes back in its place
};

// The stage name of an outcome in the event log ("committed", "failed", ...).
const char* arrival_stage(Arrival what);

class CockpitArrival {
 public:
  // Waiter thread: a navigation is about to be asked for; the news of an
  // earlier one is dropped.
  void arm();
  // Main thread: the outcome of the armed navigation without a page-load
  // report (the view is gone, or the engine refused the load).
  void tell(Arrival what, std::string url, std::string reason);
  // Main thread: the cockpit webview's page-load report, and what to do about
  // it: tell a splash that finished loading after a navigation came to
  // nothing (and before the next one) that the wait runs long, or put the
  // splash back over the armed navigation's error page.
  AfterReport on_page_load(const fw::PageLoadEvent& ev);
  // Any thread: a navigation came to nothing or the page was lost, and the
  // next has not been asked for yet.
  bool retrying();

  // Waiter thread: the armed navigation's outcome; Stalled when none came
  // within `bound` on `clock`.
  ArrivalNews await_outcome(const fw::Clock& clock, std::chrono::milliseconds bound);
  // Waiter thread, after a commit: returns when the page's web process is
  // lost (or the window is gone, or the thread is stopped).
  ArrivalNews await_loss(const fw::Clock& clock);

 private:
  // Idle: before the first navigation; Retrying: after one came to nothing
  // or a page was lost, until the next. Reports are news only while a
  // navigation is under way or the page has arrived.
  enum class Phase { Idle, Navigating, Arrived, Retrying };
  // Under mu_: records the news and wakes the waiter.
  void deliver(ArrivalNews news);
  // Sleeps up to `d` or until `news` is requested; false when the thread
  // was stopped.
  static bool sleep_until_news(const fw::Clock& clock, std::chrono::milliseconds d,
                               const std::stop_token& news);

  std::mutex mu_;
  Phase phase_ = Phase::Idle;
  bool started_ = false;  // the armed navigation has started loading
  std::optional<ArrivalNews> news_;
  std::stop_source wake_;  // requested when news comes; renewed for each wait
};

// The application's one cockpit arrival; shared, so that the waiter can wait
// on it without holding the application.
std::shared_ptr<CockpitArrival> cockpit_arrival(fw::App& app);

// The application's hook for a page that begins to listen: the splash put
// back after a try came to nothing hears "cockpit-waiting" as soon as it
// listens for it, since its listeners may come after its load's end.
void on_listening(fw::App& app, const fw::Caller& caller, const std::string& event);

// The cockpit webview's page-load handler: the access gate's unlock (when an
// access key is set) and the arrival's reports; a splash that finishes
// loading after a navigation came to nothing is told "cockpit-waiting", and
// an error page that the navigation committed is replaced by the splash.
fw::PageLoadHandler cockpit_page_load_handler(fw::App& app);

}  // namespace shell
