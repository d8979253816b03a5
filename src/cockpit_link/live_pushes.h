#pragma once
// The live socket's pushes on their way to the pages. Where the framework
// delivers events from any thread, a push goes out at once on the socket's
// thread, and a page that reads slowly is bounded by its own channel.
// Otherwise they wait for the main thread in a bounded queue with one drain
// job posted at a time, so a burst from the server can never pile up jobs or
// memory while the main thread is busy. A push that finds the queue full is
// dropped and counted; the count goes out in one "live-socket-overflow"
// record when the queue next drains. Each push is written as JSON text on the
// socket's thread, so the main thread only hands the text on.

#include "framework/json.h"
#include "framework/platform.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace cockpit_link {

class LivePushes : public std::enable_shared_from_this<LivePushes> {
 public:
  static constexpr std::size_t kCapacity = 256;
  // The push as JSON text, once per push: on the socket's thread where the
  // framework delivers from any thread, on the main thread otherwise.
  using Emit = std::function<void(fw::App&, const std::shared_ptr<const std::string>&)>;

  // `emit` defaults to "zav-push" to the pages that take pushes.
  static std::shared_ptr<LivePushes> create(std::weak_ptr<fw::App> app, Emit emit = {},
                                            std::size_t capacity = kCapacity);

  // Any thread but the main one (the socket's).
  void offer(const fw::Json& push);
  // Pushes waiting for the main thread.
  std::size_t waiting() const;

 private:
  LivePushes(std::weak_ptr<fw::App> app, Emit emit, std::size_t capacity)
      : app_(std::move(app)), emit_(std::move(emit)), capacity_(capacity) {}
  void drain();

  std::weak_ptr<fw::App> app_;
  Emit emit_;
  std::size_t capacity_;
  mutable std::mutex mu_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  bool drain_posted_ = false;
  std::size_t dropped_ = 0;
};

}  // namespace cockpit_link
