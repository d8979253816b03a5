/*
 * Prints the companion's page to a PDF once its load has settled, and hands the bytes to the
 * waiting worker. The page-load handler keeps the latest load's outcome in the shared
 * COMPANION_LOAD, and companion_page_refusal judges that record. The capture polls it from the
 * worker, starts the print in a main-thread job, and then waits for WebKit's callback.
 */
#include "documents/render_capture.h"

#include "base/guarded.h"
#include "documents/companion.h"
#include "documents/state.h"
#include "framework/main_wait.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

namespace documents {

namespace {

constexpr std::chrono::milliseconds kMainWait = kRoadJobWait;
constexpr std::chrono::seconds kRenderWait{30};
constexpr std::chrono::milliseconds kSettlePoll{100};

}  // namespace

fw::PageLoadHandler companion_on_page_load(fw::App& app) {
  // Holds the app weakly, so the handler does not keep it alive and an event that comes after its
  // end is ignored.
  return [weak = app.weak_from_this()](fw::Webview&, const fw::PageLoadEvent& ev) {
    auto app = weak.lock();
    if (!app) return;
    auto last = state(*app).COMPANION_LOAD.lock();
    switch (ev.stage) {
      // Replaces the whole record, so the finished flag and status of the previous page cannot
      // vouch for the new one.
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
      case fw::PageLoadStage::ProcessEnded:
        // Stays set until the next load starts. A page that had finished before its process ended
        // is refused too, because the refusal tests `failed` first.
        last->failed = true;
        break;
    }
  };
}

std::optional<std::string> companion_page_refusal(fw::App& app) {
  // Works on a copy, so the lock is not held while the record is judged.
  const LastLoad last = state(app).COMPANION_LOAD.copy();
  if (last.failed) return "the companion's page failed to load";
  if (!last.finished) return "the companion's page has not finished loading";
  if (last.url == "about:blank" || !companion_may_visit(last.url))
    return "the companion shows no vendor page";
  if (last.status < 200 || last.status > 299)
    return "the companion's page answered " + std::to_string(last.status) + ", not a document";
  return std::nullopt;
}

fw::Result<std::string> moo_capture_rendered_pdf(fw::App& app, const fw::Clock& clock) {
  // The page reports itself once its document is interactive; its load may
  // finish a moment later. Waiting for that counts against the main thread's
  // 10 s, so the capture never blocks longer than 10 s + 30 s.
  const std::int64_t settle_by = clock.steady_ms() + kMainWait.count();
  for (;;) {
    const LastLoad last = state(app).COMPANION_LOAD.copy();
    if (last.finished || last.failed) break;
    // Out of time, or the sleep was cut short by a stop. The record is read once more: a page that
    // finished in the meantime goes on to the print, otherwise the refusal text says what is
    // wrong.
    if (clock.steady_ms() >= settle_by || !clock.sleep_for(kSettlePoll)) {
      if (auto why = companion_page_refusal(app)) return fw::err(*why);
      break;
    }
  }
  // The main-thread job gets what the settling left over: a page that settled after 4 s of the 10
  // leaves 6 s. At least 1 ms remains, so the wait is never zero or negative.
  const auto left =
      std::chrono::milliseconds(std::max<std::int64_t>(settle_by - clock.steady_ms(), 1));
  fw::AnswerWait<fw::Result<std::string>> pdf;
  std::weak_ptr<fw::App> weak = app.weak_from_this();
  auto started = fgread2_on_main(
      app,
      [weak, sending = pdf.take()]() -> fw::Status {
        auto app = weak.lock();
        if (!app || !app->window("main")) return fw::err("no main window");
        auto view = app->webview(kCompanionLabel);
        if (!view) return fw::err("the companion was not built");
        // Judged again on the main thread just before the print, since the page may have moved on
        // or failed after the worker's last look.
        if (auto why = companion_page_refusal(*app)) return fw::err(*why);
        view->print_pdf([sending](fw::Result<std::string> got) {
          if (!got) {
            sending(fw::err("WebKit could not render the document to a PDF"));
          } else if (got->empty()) {
            sending(fw::err("WebKit returned no PDF data"));
          } else {
            sending(std::move(got));
          }
        });
        return {};
      },
      left);
  // Carries the job's own refusals as well as a failure to get it run; in both cases the 30 s wait
  // below is skipped.
  if (!started) return fw::err(started.error());
  auto result = pdf.wait(kRenderWait, clock);
  if (!result) return fw::err("WebKit never called back with the rendered PDF");
  return std::move(*result);
}

}  // namespace documents
