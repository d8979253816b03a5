// Each host event goes only to the pages it is for, whoever else listens:
// the cockpit's own pages hear the dock's state, the probes, the downloads
// and the splash's events; the dock's tabs hear the pushes and the tab
// broadcasts. Played as the pages do: they listen through the grants, and
// the events come from the code that sends them.

#include "base/heard.h"
#include "cockpit_link/live_pushes.h"
#include "context/context.h"
#include "core_fixture.h"
#include "dock/services.h"
#include "framework/protocol.h"
#include "shell/cockpit_handlers.h"
#include "shell/waiter.h"
#include "updates/roads.h"

#include <set>
#include <thread>

namespace shell_core_test {
namespace {

const char* const kEvents[] = {
    "dock",       "probe",    "zav-download", "zav-dock-download", "cockpit-waiting",
    "zav-update", "zav-push", "zav-tab"};

class AudienceTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    auto ctx = context::build_context({});
    ASSERT_TRUE(ctx) << ctx.error();
    grants_ = ctx->grants;
    bare_app();
    ASSERT_TRUE(app_->create_window({.label = "main"}));
    const std::string fg = "fglife-sales.test";
    // A made-up host on a carrier's domain: its grant lets it listen.
    page("carrier_fg", "https://uploads." + fg + "/");
    page("carrier_fg:doc", "https://portal." + fg + "/doc");
  }

  void page(const std::string& label, const std::string& url, fw::DownloadHandler download = {}) {
    if (!app_->webview(label)) {
      fw::WebviewOptions o;
      o.label = label;
      o.on_download = std::move(download);
      ASSERT_TRUE(app_->window("main")->add_webview(std::move(o)));
    }
    // Local content is the shell's own to load.
    auto nav = fw::local_address(url) ? app_->load_now(label, url) : app_->navigate(label, url);
    ASSERT_TRUE(nav && *nav);
    for (const char* event : kEvents) {
      auto call = app_->invoke(label, fw::protocol::kListen, {{"event", event}});
      ASSERT_TRUE(call.ok()) << label << " may not listen: " << call.error();
    }
  }

  // Every event, each from the code that sends it.
  void send_every_event() {
    dock::emit_dock(*app_);
    auto probe = app_->invoke("carrier_fg", "probe_report",
                              {{"probe", {{"kind", "fill"}, {"ok", true}, {"detail", "<form>"}}}});
    EXPECT_TRUE(probe.ok()) << probe.error();
    auto download = app_->start_download("cockpit", "https://files.test/a.pdf", "a.pdf",
                                         "application/pdf", true);
    EXPECT_TRUE(download && download->accepted);
    shell::waiter_deps(app_).signal_waiting();
    updates::update_say(*app_, "downloading", "9.9.9", 10);
    auto pushes = cockpit_link::LivePushes::create(app_);
    std::thread([&] { pushes->offer({{"type", "fields"}, {"at", 0}}); }).join();
    auto tab = app_->invoke("carrier_fg", "bg_message", {{"msg", {{"type", "zav-part2-auto"}}}});
    app_->pump_until([&] { return tab.answered(); }, 5s);
    EXPECT_TRUE(tab.ok()) << tab.error();
    app_->pump();
  }

  std::set<std::string> heard(const std::string& label) const {
    std::set<std::string> names;
    for (const auto& e : app_->events(label)) names.insert(e.name);
    return names;
  }
};

const std::set<std::string> kCockpitHears = {"dock",       "probe",           "zav-download",
                                             "zav-update", "cockpit-waiting", "zav-push"};
const std::set<std::string> kTabHears = {"zav-push", "zav-tab"};

TEST_F(AudienceTest, TheCockpitsLocalPageHearsItsEventsAndATabOnlyPushesAndTabBroadcasts) {
  ASSERT_NO_FATAL_FAILURE(
      page("cockpit", fw::local_url("connecting.html"), shell::cockpit_download_handler(app_)));
  send_every_event();
  EXPECT_EQ(heard("cockpit"), kCockpitHears);
  EXPECT_EQ(heard("carrier_fg"), kTabHears);
  EXPECT_EQ(heard("carrier_fg:doc"), kTabHears);
}

TEST_F(AudienceTest, TheDevelopmentCockpitHearsAsTheLocalPageDoes) {
  ASSERT_NO_FATAL_FAILURE(
      page("cockpit", "http://localhost:3000/", shell::cockpit_download_handler(app_)));
  send_every_event();
  EXPECT_EQ(heard("cockpit"), kCockpitHears);
  EXPECT_EQ(heard("carrier_fg"), kTabHears);
}

TEST_F(AudienceTest, ACarrierPageInTheCockpitsViewHearsNoneOfTheCockpitsEvents) {
  // A carrier origin may listen from any view of the window; the cockpit's
  // view showing one is no cockpit page.
  ASSERT_NO_FATAL_FAILURE(
      page("cockpit", "https://portal.fglife-sales.test/", shell::cockpit_download_handler(app_)));
  send_every_event();
  EXPECT_EQ(heard("cockpit"), std::set<std::string>{});
}

TEST_F(AudienceTest, TheDocumentsCompanionHearsNeitherTheCockpitsEventsNorTheTabs) {
  ASSERT_NO_FATAL_FAILURE(
      page("cockpit", fw::local_url("connecting.html"), shell::cockpit_download_handler(app_)));
  ASSERT_NO_FATAL_FAILURE(page("carrier_fg:docroad", "http://127.0.0.1:41234/doc"));
  send_every_event();
  EXPECT_EQ(heard("carrier_fg:docroad"), std::set<std::string>{});
}

// The dock's state goes as a state (an unread older one is replaced on a
// busy page's channel); every other event goes each in turn.
TEST_F(AudienceTest, TheDocksStateAloneGoesAsAState) {
  ASSERT_NO_FATAL_FAILURE(
      page("cockpit", fw::local_url("connecting.html"), shell::cockpit_download_handler(app_)));
  send_every_event();
  auto events = app_->events("cockpit");
  ASSERT_FALSE(events.empty());
  for (const auto& e : events)
    EXPECT_EQ(e.kind == fw::EventKind::State, e.name == "dock") << e.name;
}

// What one page sends to others through the shell (a probe's detail, a tab
// broadcast's note) is bounded: a larger one is refused and nobody hears it;
// one at the bound is heard, naming the page that sent it.
TEST_F(AudienceTest, WhatAPageSendsToOtherPagesIsBounded) {
  ASSERT_NO_FATAL_FAILURE(
      page("cockpit", fw::local_url("connecting.html"), shell::cockpit_download_handler(app_)));
  auto probe = [&](std::size_t detail) {
    // The kind's bytes count too.
    return app_->invoke(
        "carrier_fg", "probe_report",
        {{"probe", {{"kind", "clock"}, {"ok", true}, {"detail", std::string(detail - 5, 'd')}}}});
  };
  auto beat = [&](std::size_t note) {
    // A text note is written with its two quotes.
    auto call =
        app_->invoke("carrier_fg", "bg_message",
                     {{"msg", {{"type", "zav-part2-beat"}, {"note", std::string(note - 2, 'n')}}}});
    app_->pump_until([&] { return call.answered(); }, 5s);
    return call;
  };
  const std::size_t bound = base::kMaxHeardBytes;

  auto large = probe(bound + 1);
  EXPECT_EQ(large.error(),
            "the probe is larger than the 64 KiB that a page may send to other pages");
  auto loud = beat(bound + 1);
  ASSERT_TRUE(loud.ok()) << loud.error();
  EXPECT_EQ(loud.value(), (fw::Json{{"error",
                                     "the note is larger than the 64 KiB that a page may "
                                     "send to other pages"},
                                    {"ok", false}}));
  app_->pump();
  EXPECT_TRUE(app_->events("cockpit").empty());
  EXPECT_TRUE(app_->events("carrier_fg:doc").empty());

  EXPECT_TRUE(probe(bound).ok());
  auto heard = beat(bound);
  ASSERT_TRUE(heard.ok()) << heard.error();
  EXPECT_EQ(heard.value(), (fw::Json{{"ok", true}}));
  app_->pump();
  auto cockpit = app_->events("cockpit");
  ASSERT_EQ(cockpit.size(), 1u);
  EXPECT_EQ(cockpit[0].name, "probe");
  EXPECT_EQ(cockpit[0].payload["detail"].get<std::string>().size(), bound - 5);
  EXPECT_EQ(cockpit[0].from, "carrier_fg");
  auto tab = app_->events("carrier_fg:doc");
  ASSERT_EQ(tab.size(), 1u);
  EXPECT_EQ(tab[0].payload["note"].get<std::string>().size(), bound - 2);
  EXPECT_EQ(tab[0].from, "carrier_fg");
}

}  // namespace
}  // namespace shell_core_test
