// Large page calls on the headless backend: their arguments are read off
// the main thread while every other page's calls go on, their page's later
// calls wait behind them in order, and what the calls in flight may hold is
// bounded, per page and in all, each call answered once whatever happens.

#include "framework/call_lines.h"
#include "framework/headless/headless_app.h"
#include "framework/protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fw {
namespace {

using namespace std::chrono_literals;

// {"n": n, "pad": "..."}: `size` bytes of JSON text.
std::shared_ptr<const std::string> args_of(int n, std::size_t size) {
  std::string head = "{\"n\":" + std::to_string(n) + ",\"pad\":\"";
  auto text = std::make_shared<std::string>(head);
  text->append(size - head.size() - 2, 'p');
  text->append("\"}");
  return text;
}

class CallLinesTest : public ::testing::Test {
 protected:
  void SetUp() override { start(16); }
  // The readers: one worker, and `queue` jobs waiting at most.
  void start(std::size_t queue) {
    AppSpec spec;
    spec.info = {"Zav", "0.1.89", "dev.zav.test"};
    spec.runtime.task_threads = 1;
    spec.runtime.task_queue = queue;
    spec.commands = [this](App&, Invoke& call) {
      const Json n = call.args.is_object() ? call.args.value("n", Json()) : Json();
      reached_[call.caller.webview].push_back(n);
      call.reply.resolve(n);
      return true;
    };
    app_ = HeadlessApp::create(std::move(spec));
    ASSERT_TRUE(app_->create_window({.label = "main"}));
    for (const char* label : {"cockpit", "carrier_a", "carrier_b", "carrier_c"}) {
      ASSERT_TRUE(app_->window("main")->add_webview({.label = label}));
      auto nav = app_->load_now(label, "zav://localhost/");
      ASSERT_TRUE(nav && *nav);
    }
  }
  void TearDown() override { stop(); }
  void stop() {
    if (app_) {
      app_->exit(0);
      // The readings still queued are dropped before the reader is let go.
      app_->request_stop_threads();
      release_ = true;
      (void)app_->stop_threads();
    }
    release_ = true;
    app_.reset();
  }

  // The one reader busy until release_.
  void hold_the_reader() {
    ASSERT_TRUE(app_->runtime().spawn([this] {
      busy_ = true;
      while (!release_) std::this_thread::sleep_for(1ms);
    }));
    ASSERT_TRUE(app_->pump_until([&] { return busy_.load(); }, 5s));
  }

  std::shared_ptr<HeadlessApp> app_;
  std::map<std::string, std::vector<Json>> reached_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> release_{false};
};

TEST_F(CallLinesTest, ALargeCallIsReadElsewhereAndItsPagesLaterCallsWaitBehindIt) {
  ASSERT_NO_FATAL_FAILURE(hold_the_reader());
  auto large = app_->invoke_text("carrier_a", "test:n", args_of(0, kReadOnMain + 1));
  auto small_text = app_->invoke_text("carrier_a", "test:n", std::string_view("{\"n\":1}"));
  auto small_value = app_->invoke("carrier_a", "test:n", Json{{"n", 2}});
  // Another page's calls, and a command that reads no arguments, whatever
  // their size, are answered at once.
  auto other = app_->invoke_text("cockpit", "test:n", std::string_view("{\"n\":9}"));
  auto name = app_->invoke_text("carrier_b", "app:name", args_of(0, protocol::kMaxCall - 8));
  app_->pump();
  EXPECT_EQ(other.value(), 9);
  EXPECT_EQ(name.value(), "Zav");
  for (const auto* call : {&large, &small_text, &small_value}) EXPECT_FALSE(call->answered());
  EXPECT_FALSE(reached_.contains("carrier_a"));

  release_ = true;
  ASSERT_TRUE(app_->pump_until([&] { return small_value.answered(); }, 30s));
  EXPECT_EQ(reached_["carrier_a"], (std::vector<Json>{0, 1, 2}));
  for (const auto* call : {&large, &small_text, &small_value}) EXPECT_EQ(call->answers(), 1);
  EXPECT_EQ(large.value(), 0);
  // The line is gone: the page's next call is answered at once.
  auto next = app_->invoke("carrier_a", "test:n", Json{{"n", 3}});
  EXPECT_EQ(next.value(), 3);
}

// With the reader held, calls wait until a bound refuses the next one: a
// page's line holds at most 128 MiB, all lines 256 MiB; the cockpit's small
// calls never wait in a line, so no bound refuses them. Every held call is
// answered once, here as the application ends.
TEST_F(CallLinesTest, WhatTheCallsInFlightHoldIsBoundedPerPageAndInAll) {
  ASSERT_NO_FATAL_FAILURE(hold_the_reader());
  const auto big = args_of(0, std::size_t{40} << 20);
  struct Step {
    const char* page;
    bool held;  // else refused by a bound
  } steps[] = {
      {"carrier_a", true},  {"carrier_a", true}, {"carrier_a", true},  // 120 MiB
      {"carrier_a", false},                                            // 160 > 128
      {"carrier_b", true},  {"carrier_b", true}, {"carrier_b", true},  // 240 in all
      {"carrier_c", false},                                            // 280 > 256
  };
  std::vector<PendingCall> held;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.page);
    auto call = app_->invoke_text(step.page, "test:n", big);
    app_->pump();
    if (step.held) {
      EXPECT_FALSE(call.answered()) << call.error();
      held.push_back(call);
    } else {
      EXPECT_EQ(call.error(), kCallsHeldFull);
    }
  }
  auto cockpit = app_->invoke_text("cockpit", "test:n", std::string_view("{\"n\":5}"));
  EXPECT_EQ(cockpit.value(), 5);

  // The application ends with the reader still held: each held call is
  // answered once, none reached its command.
  stop();
  for (const auto& call : held) {
    EXPECT_EQ(call.answers(), 1);
    EXPECT_FALSE(call.ok());
  }
  EXPECT_EQ(reached_.size(), 1u);  // the cockpit's
}

// A large call whose reading cannot start (the readers' queue is full) is
// refused with the reason; the page's line goes on.
TEST_F(CallLinesTest, ALargeCallThatCannotBeReadIsRefusedWithTheReason) {
  stop();
  release_ = false;
  busy_ = false;
  start(1);
  ASSERT_NO_FATAL_FAILURE(hold_the_reader());
  auto queued = app_->invoke_text("carrier_a", "test:n", args_of(0, kReadOnMain + 1));
  auto refused = app_->invoke_text("carrier_b", "test:n", args_of(1, kReadOnMain + 1));
  EXPECT_EQ(refused.error(), queue_full_text());
  EXPECT_FALSE(queued.answered());
  auto after = app_->invoke("carrier_b", "test:n", Json{{"n", 2}});
  EXPECT_EQ(after.value(), 2);
  release_ = true;
  ASSERT_TRUE(app_->pump_until([&] { return queued.answered(); }, 30s));
  EXPECT_EQ(queued.value(), 0);
}

// A large call read while the main thread's queue is full still gets its
// turn: its page's calls are answered, and nothing stays in the lines,
// whether its page lives on or closed meanwhile.
TEST(CallLinesTurns, ALargeCallReadWhileTheMainQueueIsFullIsStillTaken) {
  constexpr std::size_t kMainQueue = 4;
  AppSpec spec;
  spec.runtime.task_threads = 1;
  spec.runtime.main_queue = kMainQueue;
  spec.commands = [](App&, Invoke& call) {
    call.reply.resolve(call.args.is_object() ? call.args.value("n", Json()) : Json());
    return true;
  };
  auto app = HeadlessApp::create(std::move(spec));
  ASSERT_TRUE(app->create_window({.label = "main"}));
  const auto large = args_of(7, kReadOnMain + 1);
  struct Case {
    const char* what;
    bool close;  // the page closes before its call's turn
  } cases[] = {{"the page lives on", false}, {"the page closed", true}};
  int n = 0;
  for (const auto& c : cases) {
    int answered = 0;
    for (int round = 0; round < 500; ++round, ++n) {
      const std::string label = "standin-" + std::to_string(n);
      ASSERT_TRUE(app->window("main")->add_webview({.label = label}));
      ASSERT_TRUE(app->load_now(label, "zav://localhost/").value_or(false));
      // The main thread's queue full while the call is read.
      for (std::size_t i = 0; i < kMainQueue; ++i) ASSERT_TRUE(app->post_to_main([] {}));
      auto call = app->invoke_text(label, "test:n", large);
      // The one reader takes jobs in turn: once this one ran, the call is read.
      std::atomic<bool> read{false};
      ASSERT_TRUE(app->runtime().spawn([&] { read = true; }));
      for (int i = 0; i < 5000 && !read; ++i) std::this_thread::sleep_for(1ms);
      ASSERT_TRUE(read);
      auto view = app->webview(label);
      if (c.close) {
        ASSERT_TRUE(view->close());
      }
      // A live page hears its command's answer.
      const bool got = app->pump_until([&] { return call.answered(); }, 100ms);
      answered += got && (c.close || call.value() == 7) ? 1 : 0;
      if (!c.close) {
        ASSERT_TRUE(view->close());
      }
    }
    EXPECT_EQ(answered, 500) << c.what;
    EXPECT_EQ(app->calls_held(), 0u) << c.what;
  }
  app->exit(0);
}

}  // namespace
}  // namespace fw
