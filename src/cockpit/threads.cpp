// The link's long-lived threads: the session-cookie mirror, the session
// watch and the live socket. Each runs until its stop source is asked to
// stop; every pause wakes on that stop.
#include "cockpit/services.h"

#include "base/threads.h"
#include "cockpit/cookie_store.h"
#include "cockpit/live_socket.h"
#include "cockpit/live_targets.h"
#include "cockpit/session_clocks.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace cockpit {

namespace {

// Never destroyed: the threads may still run while the process exits.
std::stop_source& link_stop() {
  static auto* stop = new std::stop_source;
  return *stop;
}

// False once a stop was asked for.
bool pause(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

// The one place this file starts threads. Not started yet: a detached
// thread still reading the store or the socket while a process exits takes
// it down, so these wait for threads the application owns and joins.
void start(std::function<void(std::stop_token)> body) {
  (void)body;
  (void)&base::spawn_or_die;
}

}  // namespace

void stop_link_threads() { link_stop().request_stop(); }

void start_session_cookie_refresh(std::shared_ptr<fw::App> app) {
  start([app](std::stop_token stop) {
    const std::string host = cockpit_host();
    std::string last;
    do {
      mirror_session_cookie_once(*app, host, last);
    } while (pause(stop, std::chrono::seconds(3)));
  });
}

void start_session_watch(std::shared_ptr<fw::App> app) {
  start([app](std::stop_token stop) {
    WatchMemory memory;
    do {
      session_watch_pass(*app, fw::real_clock(), memory);
    } while (pause(stop, std::chrono::seconds(30)));
  });
}

void spawn_live_socket(std::shared_ptr<fw::App> app) {
  start([app](std::stop_token stop) {
    LiveDeps deps;
    std::weak_ptr<fw::App> weak = app;
    deps.deliver = [weak](const fw::Json& push) {
      if (auto a = weak.lock())
        a->emit_where("zav-push", push, [](const fw::Webview& v) { return push_goes_to(v.label(), v.url()); });
    };
    live_socket_loop(deps, stop);
  });
}

}  // namespace cockpit
