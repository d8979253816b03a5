// Host events reach a page only when its grants hold the framework's event
// commands: the splash, the development cockpit and the dock's portal pages
// hear them; the cockpit on its server's origin and the onboarding page do not.

#include <gtest/gtest.h>

#include "context/context.h"
#include "context/hosts.h"
#include "framework/headless/headless_app.h"
#include "framework/protocol.h"

namespace context {
namespace {

// Every listening page: what these tests judge is who may listen at all.
const fw::Audience everyone = [](const fw::EventPage&) { return true; };

class HostEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = build_context({});
    ASSERT_TRUE(ctx) << ctx.error();
    fw::AppSpec spec;
    spec.grants = ctx->grants;
    app_ = fw::HeadlessApp::create(std::move(spec));
    ASSERT_TRUE(app_->create_window({.label = "main"}));
  }

  void page(const std::string& label, const std::string& url) {
    ASSERT_TRUE(app_->window("main")->add_webview({.label = label}));
    // Local content is the shell's own to load.
    auto nav = fw::local_address(url) ? app_->load_now(label, url) : app_->navigate(label, url);
    ASSERT_TRUE(nav && *nav);
  }

  // Registers a listener as the page's bridge would; true when admitted.
  bool listen(const std::string& label, const std::string& event) {
    auto call = app_->invoke(label, fw::protocol::kListen, fw::Json{{"event", event}});
    EXPECT_TRUE(call.answered());
    if (!call.ok()) {
      EXPECT_EQ(call.error(), fw::not_allowed_text(fw::protocol::kListen));
    }
    return call.ok();
  }

  std::shared_ptr<fw::HeadlessApp> app_;
};

TEST_F(HostEventsTest, OnlyPagesWithTheEventCommandsHearHostEvents) {
  std::string fg = std::string(host_value(host_kind::kFgDomain).value());
  struct Page {
    const char* label;
    std::string url;
    bool hears;
  };
  const Page pages[] = {
      {"cockpit", fw::local_url("connecting.html"), true},
      {"dev_cockpit", "http://localhost:3000/", true},
      {"carrier_fg", "https://portal." + fg + "/home", true},
      {"carrier_fg:docroad", "http://127.0.0.1:41234/doc", true},
      {"served_cockpit", default_cockpit_url() + "/", false},
      {"signin", default_onboarding_url() + "/login", false},
      {"carrier_amer", "http://portal." + fg + "/", false},
  };
  for (const auto& p : pages) page(p.label, p.url);
  for (const auto& p : pages) {
    SCOPED_TRACE(p.label);
    EXPECT_EQ(listen(p.label, "cockpit-waiting"), p.hears);
  }

  app_->emit("cockpit-waiting", nullptr, everyone);
  for (const auto& p : pages) {
    SCOPED_TRACE(p.label);
    EXPECT_EQ(app_->events(p.label).size(), p.hears ? 1u : 0u);
  }
}

}  // namespace
}  // namespace context
