#pragma once
// The live socket: one WebSocket to the product server's /live, kept open for
// the life of the process. Each JSON text frame is handed to `deliver`; the
// shell sends nothing of its own on it.

#include "framework/clock.h"
#include "framework/json.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace cockpit_link {

struct State;

struct LiveTimings {
  std::chrono::milliseconds connect{10'000};    // resolve and TCP
  std::chrono::milliseconds handshake{10'000};  // TLS and the upgrade, each
  std::chrono::milliseconds read_timeout{30'000};
  int stale_after_s = 24;  // a read time-out after more whole seconds than this ends it
  std::chrono::milliseconds pause{4'000};
  int max_redirects = 3;
};

// No push comes near this; a larger message ends the connection.
inline constexpr std::size_t kLiveMessageMax = 1u << 20;

// The read time-out and the stale rule of one open connection. A read that
// sees no frame for `read_timeout` times out; a time-out after more than
// `stale_after_s` whole seconds since the last frame makes the link stale.
// Any frame, control frames included, starts the read time-out afresh.
class LiveIdle {
 public:
  LiveIdle(const fw::Clock& clock, const LiveTimings& timings);
  void frame();
  // The monotonic instant at which the current read times out.
  std::int64_t read_deadline_ms() const { return quiet_since_ + timeout_ms_; }
  // At or after the deadline: the whole seconds since the last frame when
  // the link is stale; none keeps it (before the deadline too, when a frame
  // moved it), and a time-out that keeps it starts the next read.
  std::optional<std::int64_t> check();
  const fw::Clock& clock() const { return clock_; }

 private:
  const fw::Clock& clock_;
  std::int64_t timeout_ms_;
  int stale_after_s_;
  std::int64_t last_frame_;
  std::int64_t quiet_since_;  // the last frame or the last time-out that kept the link
};

struct LiveDeps {
  std::function<void(const fw::Json&)> deliver;
  LiveTimings timings;
  // The application's link state: the session cookie a handshake carries and
  // WS_CONNECTED. It outlives the socket's thread. None: no cookie, no flag.
  State* link = nullptr;
};

// The cockpit address with https:// → wss://, http:// → ws://, trailing '/'
// removed and "/live" appended.
std::string live_socket_address(std::string_view cockpit);
// The Cookie header for a session value, or none when it holds a byte a
// header cannot carry.
std::optional<std::string> live_cookie_header(const std::optional<std::string>& cookie);

// Whether the session cookie may go with a handshake to `socket_address`:
// wss, or plain ws to this machine.
bool live_cookie_may_go_to(std::string_view socket_address);

// One attempt: connects, reads until the connection ends, logs how it ended.
// Returns early when `stop` is requested.
void live_attempt(const LiveDeps& deps, const std::stop_token& stop);
// Attempts forever, pausing between them, until `stop` is requested.
void live_socket_loop(const LiveDeps& deps, const std::stop_token& stop);

}  // namespace cockpit_link
