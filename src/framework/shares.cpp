/*
 * Works out whose share a piece of work counts against and lets threads wait their turn for a
 * place in a pot. A ShareScope sets a thread-local pointer that current_share reads, and
 * FairPlaces::take uses that share when given none. A thread that finds no room queues a Waiter
 * and sleeps; give_back frees a place and marks the waiters that may now go. The line counts and
 * the granted flags change only under mu_.
 */
#include "framework/shares.h"

#include "framework/threads.h"
#include "framework/webview.h"

#include <stop_token>

namespace fw {

namespace {

const Share& shell_share() {
  static const Share shell{"", true};
  return shell;
}

thread_local const Share* t_share = nullptr;

}  // namespace

Share page_share(const Caller& caller, bool cockpit, const Clock* clock) {
  const CallerOrigin& o = caller.origin;
  std::string document = o.local ? std::string("local") : o.scheme + "://" + o.host + ":" + o.port;
  std::string origin = o.local ? std::string("local")
                               : o.scheme + "://" + o.host + (o.port.empty() ? "" : ":" + o.port);
  // A page that is not the cockpit in the cockpit's own view has a share of
  // its own, without the cockpit's room.
  return Share{caller.window + "/" + caller.webview + " " + document + (cockpit ? " cockpit" : ""),
               cockpit, caller.webview, std::move(origin), clock};
}

Share view_share(const std::string& window, const std::string& webview, std::string_view address,
                 const Clock* clock) {
  return page_share(Caller{window, webview, CallerOrigin::from_url(address, kLocalScheme)}, false,
                    clock);
}

const Share& current_share() { return t_share ? *t_share : shell_share(); }

// The pointer leads into this object, so scopes on a thread must end in reverse order of their
// start.
ShareScope::ShareScope(Share share) : mine_(std::move(share)), before_(t_share) {
  t_share = &mine_;
}

ShareScope::~ShareScope() { t_share = before_; }

// With 8 page places and 8 own places, a carrier page may hold 8 and the cockpit 16.
size_t page_places_of(const ShareBounds& b, bool own_room) {
  return b.page_places + (own_room ? b.own_places : 0);
}

size_t page_waiting_of(const ShareBounds& b, bool own_room) {
  return b.page_waiting + (own_room ? b.own_waiting : 0);
}

std::string page_share_full_text(const ShareBounds& b, bool own_room) {
  return "this page's share of " + b.pot + " is full (" +
         std::to_string(page_places_of(b, own_room)) + " at once and " +
         std::to_string(page_waiting_of(b, own_room)) + " waiting); try again";
}

FairPlaces::Taken FairPlaces::take(std::chrono::steady_clock::time_point deadline) {
  return take(current_share(), deadline);
}

FairPlaces::Taken FairPlaces::take(const Share& share,
                                   std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lk(mu_);
  if (lines_.may_start_now(share)) {
    lines_.start(share);
    return Taken::Yes;
  }
  // Asked only once no place is free at once, so a full line never refuses work that could start.
  switch (lines_.refusal(share)) {
    case FairLines<std::shared_ptr<Waiter>>::Refusal::PageFull:
      return Taken::PageFull;
    case FairLines<std::shared_ptr<Waiter>>::Refusal::PotFull:
      return Taken::Busy;
    case FairLines<std::shared_ptr<Waiter>>::Refusal::None:
      break;
  }
  auto me = std::make_shared<Waiter>();
  lines_.wait(share, me);
  const std::stop_token stop = current_stop_token();
  cv_.wait_until(lk, stop, deadline, [&] { return me->granted; });
  // The flag decides before the deadline or a stop: a granted place is already counted, and any
  // other answer would leak it.
  if (me->granted) return Taken::Yes;
  // Still under the lock, so no later grant can go to a waiter that has left.
  lines_.remove(share.key, [&](const std::shared_ptr<Waiter>& w) { return w == me; });
  return stop.stop_requested() ? Taken::Stopped : Taken::Busy;
}

void FairPlaces::grant_waiting() {
  bool any = false;
  while (auto next = lines_.next()) {
    next->second->granted = true;
    any = true;
  }
  // All waiters share one condition variable, so waking just one might reach a thread whose flag
  // is not set.
  if (any) cv_.notify_all();
}

void FairPlaces::give_back(const Share& share) {
  std::lock_guard lk(mu_);
  lines_.end(share.key);
  grant_waiting();
}

size_t FairPlaces::running() const {
  std::lock_guard lk(mu_);
  return lines_.running();
}

size_t FairPlaces::running_of(const std::string& key) const {
  std::lock_guard lk(mu_);
  return lines_.running_of(key);
}

size_t FairPlaces::waiting_of(const std::string& key) const {
  std::lock_guard lk(mu_);
  return lines_.waiting_of(key);
}

}  // namespace fw
