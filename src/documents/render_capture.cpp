#include "documents/render_capture.h"

#include "base/guarded.h"
#include "documents/companion.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace documents {

namespace {

constexpr std::chrono::seconds kRenderWait{30};
constexpr std::chrono::seconds kSettleWait{10};

// How the companion's last top-level load went (main thread writes it).
struct LastLoad {
  std::string url;
  bool finished = false;
  bool failed = false;
  int status = 0;
};
base::Guarded<LastLoad> COMPANION_LOAD;

// One capture's result: set once by whichever comes first.
struct Slot {
  std::promise<fw::Result<std::string>> promise;
  std::atomic<bool> set{false};
  void give(fw::Result<std::string> r) {
    if (!set.exchange(true)) promise.set_value(std::move(r));
  }
};

}  // namespace

fw::PageLoadHandler companion_on_page_load() {
  return [](fw::Webview&, const fw::PageLoadEvent& ev) {
    auto last = COMPANION_LOAD.lock();
    switch (ev.stage) {
      case fw::PageLoadStage::Started:
        *last = LastLoad{ev.url, false, false, 0};
        break;
      case fw::PageLoadStage::Committed:
        last->url = ev.url;
        break;
      case fw::PageLoadStage::Finished:
        last->url = ev.url;
        last->finished = true;
        last->status = ev.http_status;
        break;
      case fw::PageLoadStage::Failed:
        last->failed = true;
        break;
    }
  };
}

std::optional<std::string> companion_page_refusal() {
  const LastLoad last = COMPANION_LOAD.copy();
  if (last.failed) return "the companion's page failed to load";
  if (!last.finished) return "the companion's page has not finished loading";
  if (last.url == "about:blank" || !companion_may_visit(last.url)) return "the companion shows no vendor page";
  if (last.status < 200 || last.status > 299)
    return "the companion's page answered " + std::to_string(last.status) + ", not a document";
  return std::nullopt;
}

fw::Result<std::string> moo_capture_rendered_pdf(fw::App& app) {
  // The page reports itself once its document is interactive; its load may
  // finish a moment later. Wait for that, a bounded while.
  const auto settle_by = std::chrono::steady_clock::now() + kSettleWait;
  while (std::chrono::steady_clock::now() < settle_by) {
    const LastLoad last = COMPANION_LOAD.copy();
    if (last.finished || last.failed) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto slot = std::make_shared<Slot>();
  auto result = slot->promise.get_future();
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  auto started = fgread2_on_main(app, [weak, slot]() -> fw::Status {
    auto app = weak.lock();
    if (!app || !app->window("main")) return fw::err("no main window");
    auto view = app->webview(kCompanionLabel);
    if (!view) return fw::err("the companion was not built");
    if (auto why = companion_page_refusal()) return fw::err(*why);
    view->print_pdf([slot](fw::Result<std::string> pdf) {
      if (!pdf) {
        slot->give(fw::err("WebKit could not render the document to a PDF"));
      } else if (pdf->empty()) {
        slot->give(fw::err("WebKit returned no PDF data"));
      } else {
        slot->give(std::move(pdf));
      }
    });
    return {};
  });
  if (!started) return fw::err(started.error());
  if (result.wait_for(kRenderWait) != std::future_status::ready)
    return fw::err("WebKit never called back with the rendered PDF");
  return result.get();
}

}  // namespace documents
