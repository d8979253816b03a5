// The cockpit link's commands: the read relay and the agent's sign-in.
#include "cockpit_link/services.h"

#include "base/address.h"
#include "base/evlog.h"
#include "cockpit_link/relay.h"
#include "cockpit_link/sign_in.h"
#include "cockpit_link/state.h"
#include "framework/threads.h"

namespace cockpit_link {

namespace {

// The one place this file starts a thread. A thread the system refuses is
// the sign-in's error, not the end of the shell.
fw::Status start_watch(fw::App& app, ReturnWatch watch) {
  // The thread holds the app weakly, so a long watch does not keep a closed app alive; each
  // callback locks the reference for its own use.
  return app.start_thread("return-watch", [weak = app.weak_from_this(), watch = std::move(watch)] {
    WatchDeps deps;
    deps.cockpit_address = [weak]() -> std::optional<std::string> {
      auto a = weak.lock();
      if (!a) return std::nullopt;
      // Looked up on the main thread with a 5 s limit; a failed read and a missing window or
      // webview all come back as no address.
      auto read = a->run_on_main<std::optional<std::string>>(
          [a]() -> std::optional<std::string> {
            if (!a->window("main")) return std::nullopt;
            auto v = a->webview("cockpit");
            if (!v) return std::nullopt;
            return v->url();
          },
          std::chrono::seconds(5));
      return read ? *read : std::nullopt;
    };
    deps.navigate = [weak](const std::string& to) {
      auto a = weak.lock();
      return a && navigate_cockpit_on_main(*a, to);
    };
    return_watch_loop(watch, deps, fw::current_stop_token());
    // Cleared once the loop ends, whatever its outcome, so that the next sign-in can start a
    // watch.
    if (auto a = weak.lock()) state(*a).ADOPTION_IN_FLIGHT.store(false, std::memory_order_release);
  });
}

}  // namespace

fw::Status start_return_watch(fw::App& app) {
  // The exchange tests and sets the flag in one step, so of two simultaneous calls just one starts
  // a watch; the other reports success because a watch is already under way.
  if (state(app).ADOPTION_IN_FLIGHT.exchange(true)) return {};
  ReturnWatch watch;
  watch.cockpit_address = cockpit_url();
  watch.cockpit_origin = base::url_origin(watch.cockpit_address).value_or("");
  watch.onboarding_origin = base::url_origin(onboarding_login_url()).value_or("");
  auto started = start_watch(app, std::move(watch));
  // No thread runs to clear the flag, and left set it would make every later call return success
  // without a watch.
  if (!started) state(app).ADOPTION_IN_FLIGHT.store(false, std::memory_order_release);
  return started;
}

namespace command {

fw::Result<fw::Json> agent_login_begin(fw::App& app) {
  if (!agent_login_enabled()) return fw::err("agent login is not enabled on this install");
  const std::string onboarding = onboarding_login_url();
  if (onboarding.empty()) return fw::err("onboarding url not configured");
  base::evlog("agent-login-begin", fw::Json{{"onboarding", onboarding}});
  if (!navigate_cockpit_on_main(app, onboarding + "/login")) return fw::err(fw::loop_ended_text());
  if (auto watching = start_return_watch(app); !watching)
    return fw::err("the sign-in page is open, but its return cannot be watched: " +
                   watching.error());
  return fw::Json(nullptr);
}

fw::Result<fw::Json> server_get(fw::Runtime& pool, const std::string& path) {
  if (!path.empty() && path.front() != '/')
    return fw::err("server_get needs a path that begins with \"/\"");
  // The path brings its own slash, so an address ending in "/" joined to "/a" gives one slash, not
  // two.
  std::string address = cockpit_url();
  while (!address.empty() && address.back() == '/') address.pop_back();
  address += path;
  auto read = pool.block_on([address] { return server_get_curl(address); });
  // The outer error is the pool's, the inner one the request's own.
  if (!read) return fw::err(read.error());
  if (!*read) return fw::err(read->error());
  return fw::Json(std::move(**read));
}

}  // namespace command

}  // namespace cockpit_link
