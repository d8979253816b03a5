#include "shell/arrival.h"

#include "cockpit_link/services.h"
#include "dock/services.h"
#include "framework/threads.h"

#include <string>
#include <string_view>
#include <utility>

namespace shell {

namespace {

bool local_page(std::string_view url) {
  return url.starts_with(fw::kLocalScheme) &&
         url.substr(std::string_view(fw::kLocalScheme).size()).starts_with(":");
}

}  // namespace

bool error_answer(int status) {
  return (status >= 500 && status <= 599) || status == 404 || status == 408 || status == 429;
}

const char* arrival_stage(Arrival what) {
  switch (what) {
    case Arrival::Committed:
      return "committed";
    case Arrival::Failed:
      return "failed";
    case Arrival::Stalled:
      return "stalled";
    case Arrival::Lost:
      return "lost";
    case Arrival::Gone:
      return "gone";
    case Arrival::Stopped:
      break;
  }
  return "stopped";
}

void CockpitArrival::arm() {
  std::lock_guard lk(mu_);
  phase_ = Phase::Navigating;
  started_ = false;
  news_.reset();
}

void CockpitArrival::deliver(ArrivalNews news) {
  phase_ = news.what == Arrival::Committed ? Phase::Arrived : Phase::Retrying;
  news_ = std::move(news);
  wake_.request_stop();
}

void CockpitArrival::tell(Arrival what, std::string url, std::string reason) {
  std::lock_guard lk(mu_);
  if (phase_ != Phase::Navigating) return;
  deliver({what, std::move(url), std::move(reason)});
}

AfterReport CockpitArrival::on_page_load(const fw::PageLoadEvent& ev) {
  std::lock_guard lk(mu_);
  const bool local = local_page(ev.url);
  switch (phase_) {
    case Phase::Idle:
      break;
    case Phase::Retrying:
      if (ev.stage == fw::PageLoadStage::Finished && local) return AfterReport::TellWaiting;
      break;
    case Phase::Navigating:
      // The splash's own reports, and a superseded load's failure that comes
      // before this navigation started, are not this navigation's news.
      if (ev.stage == fw::PageLoadStage::ProcessEnded)
        deliver({Arrival::Lost, ev.url, ev.error});
      else if (local)
        break;
      else if (ev.stage == fw::PageLoadStage::Started)
        started_ = true;
      else if (ev.stage == fw::PageLoadStage::Committed && error_answer(ev.http_status)) {
        // The server's (or its proxy's) error page committed in the
        // cockpit's place: a failed try, and the agent sees the splash.
        deliver({Arrival::Failed, ev.url, "the server answered " + std::to_string(ev.http_status),
                 ev.http_status});
        return AfterReport::ShowSplash;
      } else if (ev.stage == fw::PageLoadStage::Committed)
        deliver({Arrival::Committed, ev.url, {}});
      else if (ev.stage == fw::PageLoadStage::Failed && started_)
        deliver({Arrival::Failed, ev.url, ev.error});
      break;
    case Phase::Arrived:
      // Once there, the page is the agent's: only a lost process is news.
      if (ev.stage == fw::PageLoadStage::ProcessEnded) deliver({Arrival::Lost, ev.url, ev.error});
      break;
  }
  return AfterReport::Nothing;
}

bool CockpitArrival::retrying() {
  std::lock_guard lk(mu_);
  return phase_ == Phase::Retrying;
}

bool CockpitArrival::sleep_until_news(const fw::Clock& clock, std::chrono::milliseconds d,
                                      const std::stop_token& news) {
  // Woken by either: the thread's own stop or the news.
  std::stop_source either;
  std::stop_callback on_stop(fw::current_stop_token(), [&] { either.request_stop(); });
  std::stop_callback on_news(news, [&] { either.request_stop(); });
  (void)clock.sleep_for(d, either.get_token());
  return !fw::stop_requested();
}

ArrivalNews CockpitArrival::await_outcome(const fw::Clock& clock, std::chrono::milliseconds bound) {
  const int64_t until = clock.steady_ms() + bound.count();
  for (;;) {
    std::chrono::milliseconds left{0};
    std::stop_token news;
    {
      std::lock_guard lk(mu_);
      if (news_) return *std::exchange(news_, std::nullopt);
      const int64_t now = clock.steady_ms();
      if (now >= until) {
        // A report that comes later belongs to no navigation.
        phase_ = Phase::Retrying;
        return {Arrival::Stalled, {}, {}};
      }
      left = std::chrono::milliseconds(until - now);
      wake_ = std::stop_source();
      news = wake_.get_token();
    }
    if (!sleep_until_news(clock, left, news)) return {Arrival::Stopped, {}, {}};
  }
}

ArrivalNews CockpitArrival::await_loss(const fw::Clock& clock) {
  for (;;) {
    std::stop_token news;
    {
      std::lock_guard lk(mu_);
      if (news_) return *std::exchange(news_, std::nullopt);
      wake_ = std::stop_source();
      news = wake_.get_token();
    }
    if (!sleep_until_news(clock, std::chrono::hours(1), news)) return {Arrival::Stopped, {}, {}};
  }
}

namespace {

struct ArrivalPart {
  std::shared_ptr<CockpitArrival> arrival = std::make_shared<CockpitArrival>();
};

}  // namespace

std::shared_ptr<CockpitArrival> cockpit_arrival(fw::App& app) {
  return app.part<ArrivalPart>().arrival;
}

void on_listening(fw::App& app, const fw::Caller& caller, const std::string& event) {
  if (event != "cockpit-waiting" || caller.webview != "cockpit" || !caller.origin.local) return;
  if (cockpit_arrival(app)->retrying()) app.emit("cockpit-waiting", nullptr, dock::cockpit_page);
}

fw::PageLoadHandler cockpit_page_load_handler(fw::App& app) {
  return [weak = app.weak_from_this(), arrival = cockpit_arrival(app),
          unlock = cockpit_link::access_key().has_value()](fw::Webview& view,
                                                           const fw::PageLoadEvent& ev) {
    if (unlock) cockpit_link::gate_unlock_on_load(view, ev);
    auto a = weak.lock();
    switch (arrival->on_page_load(ev)) {
      case AfterReport::Nothing:
        break;
      case AfterReport::TellWaiting:
        // A splash put back after a failed navigation says at once that the
        // wait runs long, as it did before the first one.
        if (a) a->emit("cockpit-waiting", nullptr, dock::cockpit_page);
        break;
      case AfterReport::ShowSplash:
        // At once, so the error page is not what the agent sees, but posted:
        // not a new load inside the engine's own report of the commit.
        if (a)
          a->post_to_main([weak] {
            auto app = weak.lock();
            auto cockpit = app && app->window("main") ? app->webview("cockpit") : nullptr;
            if (cockpit) (void)cockpit->load(fw::local_url("connecting.html"));
          });
        break;
    }
  };
}

}  // namespace shell
