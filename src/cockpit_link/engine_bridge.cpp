// The bridge road to the fill engine: the cockpit page asks its own server
// with its own sign-in session and hands the answer back through
// engine_delivery. Each request has an id, a waiter entry and a channel of
// room one; a delivery reaches only the request of its id.
#include "cockpit_link/engine.h"

#include "base/address.h"
#include "base/guarded.h"
#include "cockpit_link/services.h"
#include "cockpit_link/state.h"
#include "framework/script_values.h"
#include "zav_cockpit_link_engine_scripts.h"

#include <condition_variable>
#include <map>
#include <memory>

namespace cockpit_link {

// One request's channel. The waiter side holds it as long as it waits; the
// sending side lives in the waiter table.
struct EngineChannel {
  std::mutex mu;
  std::condition_variable_any cv;
  std::optional<EngineDelivery> message;
  bool sender_gone = false;
};

// The sending end; dropping it closes the channel.
class EngineSender {
 public:
  explicit EngineSender(std::shared_ptr<EngineChannel> channel) : channel_(std::move(channel)) {}
  ~EngineSender() {
    std::lock_guard lock(channel_->mu);
    channel_->sender_gone = true;
    channel_->cv.notify_all();
  }
  EngineSender(const EngineSender&) = delete;
  EngineSender& operator=(const EngineSender&) = delete;

  // Never blocks; a full channel keeps its first message.
  void offer(EngineDelivery d) {
    std::lock_guard lock(channel_->mu);
    if (channel_->message) return;
    channel_->message = std::move(d);
    channel_->cv.notify_all();
  }

 private:
  std::shared_ptr<EngineChannel> channel_;
};

// Here, where a waiter entry is a whole type.
State::State() = default;
State::~State() = default;

namespace {

std::unique_ptr<EngineSender> take_waiter(State& link, std::uint64_t id) {
  auto waiters = link.ENGINE_BRIDGE_WAITERS.lock();
  auto it = waiters->find(id);
  if (it == waiters->end()) return nullptr;
  auto sender = std::move(it->second);
  waiters->erase(it);
  return sender;
}

EngineWait engine_bridge_wait(const std::shared_ptr<EngineChannel>& channel,
                              std::chrono::milliseconds limit) {
  std::unique_lock lock(channel->mu);
  channel->cv.wait_for(lock, fw::current_stop_token(), limit,
                       [&] { return channel->message.has_value() || channel->sender_gone; });
  if (channel->message) return {WaitEnd::delivered, std::move(*channel->message)};
  return {channel->sender_gone ? WaitEnd::closed : WaitEnd::timed_out, {}};
}

RoadResult read_wait(const EngineWait& w) {
  if (w.end != WaitEnd::delivered) return EngineFailure{"notready", 0};
  const EngineDelivery& d = w.delivery;
  if (d.body == kEngineBridgeAbsent) return EngineFailure{"notready", 0};
  if (d.status >= 200 && d.status <= 299) return engine_files_from_body(d.body, d.status);
  if (d.status == 401 || d.status == 403) return EngineFailure{"auth", d.status};
  if (d.status != 0) return EngineFailure{"service", d.status};
  return EngineFailure{"unreachable", 0};
}

}  // namespace

std::optional<std::string> cockpit_origin() { return base::url_origin(cockpit_url()); }

std::string engine_address() {
  std::string base_url = cockpit_url();
  while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
  return base_url + "/api/fill/engine";
}

bool from_cockpit_page(const fw::Caller& caller) {
  if (caller.window != "main" || caller.webview != "cockpit" || caller.origin.local) return false;
  const auto want = cockpit_origin();
  return want && base::url_origin(caller.origin.url) == want;
}

bool deliver_engine(fw::App& app, std::uint64_t id, EngineDelivery delivery) {
  auto sender = take_waiter(state(app), id);
  if (!sender) return false;
  sender->offer(std::move(delivery));
  return true;
}

std::size_t engine_waiters(fw::App& app) { return state(app).ENGINE_BRIDGE_WAITERS.lock()->size(); }

RoadResult fetch_engine_via_cockpit(fw::App& app, const BridgeDeps& deps) {
  State& link = state(app);
  const std::uint64_t id = link.ENGINE_BRIDGE_SEQ.fetch_add(1);
  auto channel = std::make_shared<EngineChannel>();
  std::unique_ptr<EngineSender> replaced;
  {
    auto waiters = link.ENGINE_BRIDGE_WAITERS.lock();
    auto& slot = (*waiters)[id];
    replaced = std::move(slot);
    slot = std::make_unique<EngineSender>(channel);
  }
  replaced.reset();
  if (!deps.post_step(id)) {
    take_waiter(link, id).reset();
    return EngineFailure{"notready", 0};
  }
  auto waited =
      deps.on_pool([channel, limit = deps.limit] { return engine_bridge_wait(channel, limit); });
  take_waiter(link, id).reset();
  if (!waited) return EngineFailure{"notready", 0};
  return read_wait(*waited);
}

RoadResult fetch_engine_via_cockpit(fw::App& app) {
  BridgeDeps deps;
  deps.post_step = [&app](std::uint64_t id) { return engine_bridge_call_on_main(app, id); };
  deps.on_pool = [&app](std::function<EngineWait()> wait) {
    return app.runtime().block_on(std::move(wait));
  };
  return fetch_engine_via_cockpit(app, deps);
}

std::string engine_bridge_call_script(std::uint64_t id) {
  return fw::fill_script(
      fw::embedded_text(zav_cockpit_link_engine_scripts(), "engine_bridge_call.js"),
      {{"__REQ_ID__", fw::Json(id)}, {"__MARKER__", fw::Json(std::string(kEngineBridgeAbsent))}});
}

bool engine_bridge_call_on_main(fw::App& app, std::uint64_t id) {
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  return app.post_to_main([weak, id] {
    auto a = weak.lock();
    if (!a || !a->window("main")) return;
    auto view = a->webview("cockpit");
    if (!view) return;
    // The engine comes only from the configured cockpit origin; a cockpit
    // webview showing anything else counts as a page without the bridge.
    const auto want = cockpit_origin();
    if (!want || base::url_origin(view->url()) != want) {
      deliver_engine(*a, id, {0, std::string(kEngineBridgeAbsent)});
      return;
    }
    (void)view->eval(engine_bridge_call_script(id));
  });
}

std::string engine_bridge_script() {
  return fw::fill_script(fw::embedded_text(zav_cockpit_link_engine_scripts(), "engine_bridge.js"),
                         {{"__COCKPIT_ORIGIN__", fw::Json(cockpit_origin().value_or(""))},
                          {"__ENGINE_ADDRESS__", fw::Json(engine_address())}});
}

namespace command {

fw::Result<fw::Json> engine_delivery(fw::App& app, const fw::Caller& caller, std::uint64_t req_id,
                                     std::uint16_t status, const std::string& body) {
  // Only the cockpit page on its own origin delivers; anyone else's delivery
  // is dropped with the same answer, so a page learns nothing from it.
  if (from_cockpit_page(caller)) deliver_engine(app, req_id, {status, body});
  return fw::Json(nullptr);
}

}  // namespace command

}  // namespace cockpit_link
