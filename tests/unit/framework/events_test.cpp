// Host events reach a page only through listeners that page registered.

#include "framework/call_lines.h"
#include "framework/headless/headless_app.h"
#include "test_grants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;

// Every listening page: these tests are about the delivery itself.
const Audience everyone = [](const EventPage&) { return true; };

class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppSpec spec;
    spec.grants = testing::sample_table();
    app_ = HeadlessApp::create(std::move(spec));
    ASSERT_TRUE(app_->create_window({.label = "main"}));
    for (const char* label : {"cockpit", "carrier_amer", "carrier_moo"})
      page(label, "zav://localhost/");
  }

  void page(const std::string& label, const std::string& url) {
    if (!app_->webview(label)) {
      ASSERT_TRUE(app_->window("main")->add_webview({.label = label}));
    }
    // Local content is the shell's own to load.
    auto nav = fw::local_address(url) ? app_->load_now(label, url) : app_->navigate(label, url);
    ASSERT_TRUE(nav && *nav);
  }

  uint64_t listen(const std::string& label, const std::string& event) {
    auto call = app_->invoke(label, "event:listen", Json{{"event", event}});
    EXPECT_TRUE(call.ok()) << call.value();
    return call.ok() ? call.value().get<uint64_t>() : 0;
  }

  std::shared_ptr<HeadlessApp> app_;
};

TEST_F(EventsTest, OnlyPagesListeningForThatEventHearIt) {
  uint64_t a1 = listen("cockpit", "zav-push");
  uint64_t a2 = listen("cockpit", "zav-push");
  listen("carrier_amer", "zav-tab");

  app_->emit("zav-push", Json{{"n", 1}}, everyone);

  auto got = app_->events("cockpit");
  ASSERT_EQ(got.size(), 1u);  // one delivery naming both listeners
  EXPECT_EQ(got[0].name, "zav-push");
  EXPECT_EQ(got[0].payload, (Json{{"n", 1}}));
  EXPECT_EQ(got[0].listener_ids, (std::vector<uint64_t>{a1, a2}));
  EXPECT_TRUE(app_->events("carrier_amer").empty());
  EXPECT_TRUE(app_->events("carrier_moo").empty());
}

TEST_F(EventsTest, TypedRecordKeepsItsDeclaredKeyOrder) {
  listen("cockpit", "dock");
  OrderedJson state;
  state["active"] = "moo";
  state["visible"] = true;
  state["carriers"] = Json::array();
  app_->emit("dock", state, everyone);
  auto got = app_->events("cockpit");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload_text, R"({"active":"moo","visible":true,"carriers":[]})");
}

TEST_F(EventsTest, EmitFromAWorkerArrivesOnTheMainLoop) {
  listen("cockpit", "zav-push");
  std::thread worker([&] { app_->emit("zav-push", Json("from a worker"), everyone); });
  worker.join();
  EXPECT_TRUE(app_->events("cockpit").empty());  // not before the main loop runs
  ASSERT_TRUE(app_->pump_until([&] { return !app_->events("cockpit").empty(); }, 2s));
  EXPECT_EQ(app_->events("cockpit")[0].payload, "from a worker");
}

TEST_F(EventsTest, ANavigatedPageHearsNothingOfItsPredecessorsListeners) {
  listen("cockpit", "zav-push");
  page("cockpit", "zav://localhost/other.html");
  app_->emit("zav-push", Json(1), everyone);
  EXPECT_TRUE(app_->events("cockpit").empty());
}

TEST_F(EventsTest, HostileStringsArriveIntactAsData) {
  listen("cockpit", "zav-push");
  const std::string hostile = "</script><script>alert(1)</script>\"'\\`${x}\u2028\u2029\n\r\t";
  Json payload = {{hostile, hostile}, {"list", {hostile, nullptr, 1.5}}};
  app_->emit("zav-push", payload, everyone);
  auto got = app_->events("cockpit");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, payload);
}

TEST_F(EventsTest, InvalidUtf8InAPayloadDoesNotLoseTheEvent) {
  listen("cockpit", "zav-push");
  app_->emit("zav-push",
             Json{{"text", std::string("a\xff"
                                       "b")}},
             everyone);
  auto got = app_->events("cockpit");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload["text"],
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(EventsTest, UnlistenRemovesOnlyTheCallersOwnListener) {
  uint64_t mine = listen("cockpit", "zav-push");
  uint64_t other = listen("carrier_amer", "zav-push");

  // Another page cannot remove the cockpit's listener by guessing its id.
  EXPECT_TRUE(app_->invoke("carrier_amer", "event:unlisten", Json{{"id", mine}}).ok());
  app_->emit("zav-push", Json(1), everyone);
  EXPECT_EQ(app_->events("cockpit").size(), 1u);

  EXPECT_TRUE(app_->invoke("cockpit", "event:unlisten", Json{{"id", mine}}).ok());
  app_->emit("zav-push", Json(2), everyone);
  EXPECT_EQ(app_->events("cockpit").size(), 1u);
  ASSERT_EQ(app_->events("carrier_amer").size(), 2u);
  EXPECT_EQ(app_->events("carrier_amer")[1].listener_ids, std::vector<uint64_t>{other});

  EXPECT_FALSE(app_->invoke("cockpit", "event:unlisten", Json{{"id", "1"}}).ok());
}

TEST_F(EventsTest, APageWithoutTheEventGrantCannotListen) {
  page("cockpit", "https://cockpit.example/");
  auto call = app_->invoke("cockpit", "event:listen", Json{{"event", "zav-push"}});
  EXPECT_EQ(call.error(), not_allowed_text("event:listen"));
  app_->emit("zav-push", Json(1), everyone);
  EXPECT_TRUE(app_->events("cockpit").empty());
}

TEST_F(EventsTest, ListenersDieWithTheirWebview) {
  listen("carrier_moo", "zav-push");
  ASSERT_TRUE(app_->webview("carrier_moo")->close());
  app_->emit("zav-push", Json(1), everyone);
  EXPECT_TRUE(app_->events("carrier_moo").empty());

  // A new webview under the same label starts with no listeners.
  page("carrier_moo", "zav://localhost/");
  app_->emit("zav-push", Json(2), everyone);
  EXPECT_TRUE(app_->events("carrier_moo").empty());
}

// The audience judges each listener by the document that listened: its
// window, its origin, what the grants let that page call.
TEST_F(EventsTest, AnEventGoesOnlyToTheListenersItsAudienceAdmits) {
  page("carrier_amer", "https://portal.carrier.example/");
  const uint64_t local = listen("cockpit", "dock");
  listen("carrier_amer", "dock");
  std::vector<std::string> judged;
  app_->emit("dock", Json(1), [&](const EventPage& p) {
    judged.push_back(p.view.label() + " " + p.window + " " +
                     (p.origin.local ? "local" : p.origin.host));
    return p.granted("dock_state");
  });
  std::sort(judged.begin(), judged.end());
  EXPECT_EQ(judged, (std::vector<std::string>{"carrier_amer main portal.carrier.example",
                                              "cockpit main local"}));
  ASSERT_EQ(app_->events("cockpit").size(), 1u);
  EXPECT_EQ(app_->events("cockpit")[0].listener_ids, std::vector<uint64_t>{local});
  EXPECT_TRUE(app_->events("carrier_amer").empty());

  // An empty audience is nobody.
  app_->emit("dock", Json(2), Audience{});
  EXPECT_EQ(app_->events("cockpit").size(), 1u);
}

// A document holds a bounded number of listeners, each for a short name; a
// page past either bound is refused, and no other page pays for it.
TEST_F(EventsTest, APageMayHoldBoundedListenersForShortNames) {
  const std::string longest(App::kMaxEventName, 'n');
  EXPECT_NE(listen("carrier_amer", longest), 0u);
  auto named = app_->invoke("carrier_amer", "event:listen",
                            Json{{"event", std::string(App::kMaxEventName + 1, 'n')}});
  EXPECT_EQ(named.error(), "event:listen takes an event name of at most 128 bytes");

  uint64_t first = 0;
  for (std::size_t n = 1; n < App::kMaxListeners; ++n) {
    auto call = app_->invoke("carrier_amer", "event:listen", Json{{"event", "dock"}});
    ASSERT_TRUE(call.ok()) << n << ": " << call.error();
    if (n == 1) first = call.value().get<uint64_t>();
  }
  const std::string full = "event:listen: a page holds at most 10000 listeners";
  EXPECT_EQ(app_->invoke("carrier_amer", "event:listen", Json{{"event", "dock"}}).error(), full);
  // Another page still listens; one listener gone makes room for one.
  const uint64_t cockpit = listen("cockpit", "dock");
  EXPECT_TRUE(app_->invoke("carrier_amer", "event:unlisten", Json{{"id", first}}).ok());
  EXPECT_NE(listen("carrier_amer", "zav-push"), 0u);
  EXPECT_EQ(app_->invoke("carrier_amer", "event:listen", Json{{"event", "dock"}}).error(), full);

  app_->emit("dock", Json(1), everyone);
  ASSERT_EQ(app_->events("cockpit").size(), 1u);
  EXPECT_EQ(app_->events("cockpit")[0].listener_ids, std::vector<uint64_t>{cockpit});
  ASSERT_EQ(app_->events("carrier_amer").size(), 1u);
  EXPECT_EQ(app_->events("carrier_amer")[0].listener_ids.size(), App::kMaxListeners - 2);

  // The page's next document starts with none.
  page("carrier_amer", "zav://localhost/next.html");
  EXPECT_NE(listen("carrier_amer", "dock"), 0u);
}

// An emit costs what its audience costs: the audience judges each listening
// document once, however many listeners it holds, and never a page that
// listens only for other names.
TEST_F(EventsTest, TheAudienceJudgesEachListeningDocumentOnce) {
  std::vector<uint64_t> ids;
  ids.reserve(500);
  for (int n = 0; n < 500; ++n) ids.push_back(listen("carrier_amer", "dock"));
  listen("carrier_moo", "zav-push");
  const uint64_t probe = listen("cockpit", "probe");
  for (int n = 0; n < 500; ++n) listen("cockpit", "dock");
  std::map<std::string, int> judged;
  const Audience counted = [&](const EventPage& p) {
    ++judged[p.view.label()];
    return p.view.label() != "cockpit";
  };
  app_->emit("dock", Json(1), counted);
  EXPECT_EQ(judged, (std::map<std::string, int>{{"carrier_amer", 1}, {"cockpit", 1}}));
  ASSERT_EQ(app_->events("carrier_amer").size(), 1u);
  EXPECT_EQ(app_->events("carrier_amer")[0].listener_ids, ids);
  EXPECT_TRUE(app_->events("cockpit").empty());

  judged.clear();
  app_->emit("probe", Json(2), [&](const EventPage& p) {
    ++judged[p.view.label()];
    return true;
  });
  EXPECT_EQ(judged, (std::map<std::string, int>{{"cockpit", 1}}));
  ASSERT_EQ(app_->events("cockpit").size(), 1u);
  EXPECT_EQ(app_->events("cockpit")[0].listener_ids, std::vector<uint64_t>{probe});
}

// An event names the page whose call sent it, for the page that loses it.
TEST_F(EventsTest, AnEventCarriesTheWebviewThatSentIt) {
  listen("cockpit", "probe");
  app_->emit("probe", Json(1), everyone, EventKind::Message, "carrier_moo");
  app_->emit("probe", Json(2), everyone);
  auto got = app_->events("cockpit");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].from, "carrier_moo");
  EXPECT_EQ(got[1].from, "");
}

// The application hears each new listener once its id is answered, and what
// it sends then reaches that listener: a page that listens late can still be
// told what it missed. A refused listen tells nothing.
TEST(EventsListening, TheApplicationHearsANewListenerAndMaySendToItAtOnce) {
  std::vector<std::pair<std::string, std::string>> heard;
  AppSpec spec;
  spec.grants = testing::sample_table();
  spec.listening = [&](App& app, const Caller& caller, const std::string& event) {
    heard.emplace_back(caller.webview, event);
    app.emit("missed", Json(event), everyone);
  };
  auto app = HeadlessApp::create(std::move(spec));
  ASSERT_TRUE(app->create_window({.label = "main"}));
  ASSERT_TRUE(app->window("main")->add_webview({.label = "cockpit"}));
  ASSERT_TRUE(app->load_now("cockpit", "zav://localhost/").value_or(false));

  auto refused = app->invoke("cockpit", "event:listen", Json{{"event", ""}});
  EXPECT_FALSE(refused.ok());
  EXPECT_TRUE(heard.empty());

  auto call = app->invoke("cockpit", "event:listen", Json{{"event", "missed"}});
  ASSERT_TRUE(call.ok()) << call.value();
  EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::string>>{{"cockpit", "missed"}}));
  auto got = app->events("cockpit");
  ASSERT_EQ(got.size(), 1u) << "the new listener hears what is sent to it at once";
  EXPECT_EQ(got[0].listener_ids, (std::vector<uint64_t>{call.value().get<uint64_t>()}));
  EXPECT_EQ(got[0].payload, Json("missed"));
}

// A view's listeners go with it however its listen came: answered before
// it closed, or read off the main thread (a large call) and taken only
// after. Views come and go under labels of their own all day long.
TEST(EventsListening, ClosedViewsLeaveNoListenersBehind) {
  struct Case {
    const char* what;
    bool large;        // read off the main thread, taken on a later turn
    bool close_first;  // the view closes before the listen is taken
  };
  const Case cases[] = {
      {"answered, then closed", false, false},
      {"large, answered, then closed", true, false},
      {"large, closed before it was taken", true, true},
  };
  auto app = HeadlessApp::create(AppSpec{});
  ASSERT_TRUE(app->create_window({.label = "main"}));
  const std::size_t before = app->listener_count();
  int n = 0;
  for (const auto& c : cases) {
    for (int round = 0; round < 500; ++round, ++n) {
      const std::string label = "standin-" + std::to_string(n);
      ASSERT_TRUE(app->window("main")->add_webview({.label = label}));
      ASSERT_TRUE(app->load_now(label, "zav://localhost/").value_or(false));
      std::string args = R"({"event":"dock","pad":")";
      if (c.large) args.append(kReadOnMain, 'p');
      args += R"("})";
      auto call = app->invoke_text(label, "event:listen", std::make_shared<std::string>(args));
      if (!c.close_first) {
        ASSERT_TRUE(app->pump_until([&] { return call.answered(); }, 5s));
      }
      ASSERT_TRUE(app->webview(label)->close());
      ASSERT_TRUE(app->pump_until([&] { return call.answered(); }, 5s)) << c.what;
    }
    EXPECT_EQ(app->listener_count(), before) << c.what;
  }
}

}  // namespace
}  // namespace fw
