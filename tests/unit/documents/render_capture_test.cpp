// The rendered-PDF capture prints only a page that loaded as a vendor's
// document: a failed load, an answer outside 2xx and a page off the vendor's
// hosts are refused with their own text, and WebKit is never asked to print.

#include "documents/render_capture.h"
#include "road_rig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace documents::testing {
namespace {

using namespace std::chrono_literals;

const std::string kPagePdf = "%PDF-1.4\n<< /Type /Page >>\n%%EOF\n";

class RenderCapture : public RoadRig {
 protected:
  void SetUp() override {
    RoadRig::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(fgread2_ensure_companion_on_main(*app_).ok());
    app_->pump();
    view_ = app_->headless_webview(kCompanionLabel);
    ASSERT_TRUE(view_);
    view_->set_print_responder([this]() -> fw::Result<std::string> {
      ++prints_;
      return kPagePdf;
    });
  }
  // The capture on a worker while the main loop turns.
  fw::Result<std::string> capture() {
    std::optional<fw::Result<std::string>> out;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      out = moo_capture_rendered_pdf(*app_, clock_);
      done = true;
    });
    EXPECT_TRUE(app_->pump_until([&] { return done.load(); }, 10s));
    worker.join();
    return std::move(*out);
  }
  // WebKit's report of a top-level load of `url` that finished with `status`.
  void loaded(const std::string& url, int status) {
    auto on_load = companion_on_page_load(*app_);
    on_load(*view_, fw::PageLoadEvent{fw::PageLoadStage::Started, url, "", 0});
    on_load(*view_, fw::PageLoadEvent{fw::PageLoadStage::Committed, url, "", 0});
    on_load(*view_, fw::PageLoadEvent{fw::PageLoadStage::Finished, url, "", status});
  }

  std::shared_ptr<fw::HeadlessWebview> view_;
  std::atomic<int> prints_{0};
};

TEST_F(RenderCapture, OnlyAVendorsDocumentPageIsPrinted) {
  const std::string doc = kHome + "/moo/wfw_imagefetch.aspx?id=7";
  struct Case {
    const char* name;
    std::function<void()> page;
    std::optional<std::string> refusal;
  } const cases[] = {
      {"the load failed",
       [&] { ASSERT_TRUE(app_->fail_load(kCompanionLabel, doc, "connection reset").ok()); },
       "the companion's page failed to load"},
      {"a 404 page", [&] { loaded(doc, 404); },
       "the companion's page answered 404, not a document"},
      {"a 302 that stopped", [&] { loaded(doc, 302); },
       "the companion's page answered 302, not a document"},
      {"a 500 page", [&] { loaded(doc, 500); },
       "the companion's page answered 500, not a document"},
      {"a blank page", [&] { ASSERT_TRUE(app_->navigate(kCompanionLabel, "about:blank").ok()); },
       "the companion shows no vendor page"},
      {"a page off the vendor's hosts", [&] { loaded("https://evil.test/doc", 200); },
       "the companion shows no vendor page"},
      {"the vendor's document", [&] { loaded(doc, 200); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prints_ = 0;
    c.page();
    app_->pump();
    auto got = capture();
    if (c.refusal) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.refusal);
      EXPECT_EQ(prints_.load(), 0) << "WebKit was asked to print a refused page";
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, kPagePdf);
      EXPECT_EQ(prints_.load(), 1);
    }
  }
}

}  // namespace
}  // namespace documents::testing
