/*
 * Turns each push into shared JSON text, then emits it at once or queues it for drain, with mu_
 * guarding the queue, the posted flag and the drop count between the two threads.
 */
#include "cockpit_link/live_pushes.h"

#include "base/evlog.h"
#include "cockpit_link/live_targets.h"

namespace cockpit_link {

std::shared_ptr<LivePushes> LivePushes::create(std::weak_ptr<fw::App> app, Emit emit,
                                               std::size_t capacity) {
  if (!emit)
    emit = [](fw::App& a, const std::shared_ptr<const std::string>& push) {
      a.emit_json("zav-push", push, push_audience);
    };
  // The constructor is private, so make_shared cannot reach it; offer needs the shared ownership
  // for weak_from_this.
  return std::shared_ptr<LivePushes>(new LivePushes(std::move(app), std::move(emit), capacity));
}

void LivePushes::offer(const fw::Json& push) {
  auto text = std::make_shared<const std::string>(fw::dump_json(push));
  if (auto app = app_.lock(); app && app->delivers_from_any_thread()) {
    emit_(*app, text);
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(text));
    // The drain already posted takes this push too, as it swaps out the whole queue and clears the
    // flag under one lock.
    if (drain_posted_) return;
    drain_posted_ = true;
  }
  auto app = app_.lock();
  const bool posted = app && app->post_to_main([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->drain();
  });
  if (!posted) {
    // The loop has ended: nobody will take these.
    std::lock_guard lock(mu_);
    queue_.clear();
    drain_posted_ = false;
  }
}

std::size_t LivePushes::waiting() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void LivePushes::drain() {
  std::deque<std::shared_ptr<const std::string>> batch;
  std::size_t dropped = 0;
  {
    // The lock ends before the pushes are emitted, so offer never waits for emit_.
    std::lock_guard lock(mu_);
    batch.swap(queue_);
    drain_posted_ = false;
    dropped = dropped_;
    dropped_ = 0;
  }
  auto app = app_.lock();
  if (!app) return;
  for (const auto& push : batch) emit_(*app, push);
  if (dropped > 0)
    base::evlog("live-socket-overflow", fw::Json{{"dropped", dropped}, {"kept", batch.size()}});
}

}  // namespace cockpit_link
