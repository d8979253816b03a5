// The cockpit link's long-lived threads: the session-cookie mirror, the session
// watch and the live socket. The application owns them: when its loop ends
// it asks them to stop (every pause and socket read wakes at once) and joins
// them. A thread that cannot start ends the process, as setup must not go on
// without them.
#include "cockpit_link/services.h"

#include "base/threads.h"
#include "cockpit_link/cookie_store.h"
#include "cockpit_link/live_pushes.h"
#include "cockpit_link/live_socket.h"
#include "cockpit_link/session_clocks.h"
#include "cockpit_link/state.h"
#include "framework/threads.h"

namespace cockpit_link {

namespace {

// Runs `pass` with the application until the thread is asked to stop or the
// application is gone, pausing `every` between passes.
void every(fw::App& app, std::string name, std::chrono::milliseconds period,
           std::function<void(fw::App&)> pass) {
  base::spawn_or_die(app, std::move(name),
                     [weak = app.weak_from_this(), period, pass = std::move(pass)] {
                       do {
                         auto a = weak.lock();
                         if (!a || a->loop_ended()) return;
                         pass(*a);
                       } while (fw::real_clock().sleep_for(period));
                     });
}

}  // namespace

void start_session_cookie_refresh(const std::shared_ptr<fw::App>& app) {
  every(*app, "session-cookie", std::chrono::seconds(3),
        [host = cockpit_host(), last = std::string()](fw::App& a) mutable {
          mirror_session_cookie_once(a, host, last);
        });
}

void start_session_watch(const std::shared_ptr<fw::App>& app) {
  every(*app, "session-watch", std::chrono::seconds(30),
        [memory = WatchMemory()](fw::App& a) mutable {
          session_watch_pass(a, fw::real_clock(), memory);
        });
}

void spawn_live_socket(const std::shared_ptr<fw::App>& app) {
  base::spawn_or_die(*app, "live-socket", [weak = app->weak_from_this()] {
    LiveDeps deps;
    if (auto a = weak.lock()) deps.link = &state(*a);
    deps.deliver = [pushes = LivePushes::create(weak)](const fw::Json& push) {
      pushes->offer(push);
    };
    live_socket_loop(deps, fw::current_stop_token());
  });
}

}  // namespace cockpit_link
