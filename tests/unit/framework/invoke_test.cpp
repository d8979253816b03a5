// The road of a page call: access check, framework commands, the
// application's handler, and the one answer every call gets.

#include "framework/headless/headless_app.h"
#include "framework/protocol.h"
#include "test_grants.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;

// Drives calls from headless webviews through the app and checks the one answer each gets. SetUp()
// builds an app over the sample grants with two windows, page() puts a webview at an address, and
// invoke() or invoke_text() then calls as that webview. A call that passes the access check and is
// not a framework command reaches the spec's command callback, which counts it in reached_, keeps
// its caller in last_ and forwards to handler_. Tests swap handler_ to shape the answer and read
// reached_ to show how far a call got.
class InvokeTest : public ::testing::Test {
 protected:
  void SetUp() override { make_app(testing::sample_table()); }

  void make_app(std::shared_ptr<GrantTable> grants) {
    // Copied before the parameter is moved into the spec below. Null is passed on as it is, which
    // the test without a grant table relies on.
    table_ = grants;
    AppSpec spec;
    spec.info = {"Zav", "0.1.89", "dev.zav.test"};
    spec.grants = std::move(grants);
    // The callback looks up handler_ at each call, so a test can replace handler_ after the app
    // has been built.
    spec.commands = [this](App&, Invoke& call) {
      ++reached_;
      last_ = call.caller;
      return handler_(call);
    };
    app_ = HeadlessApp::create(std::move(spec));
    ASSERT_TRUE(app_->create_window({.label = "main"}));
    ASSERT_TRUE(app_->create_window({.label = "standin-1"}));
  }

  // A webview in `window` showing `url`.
  void page(const std::string& label, const std::string& url, const std::string& window = "main") {
    // The window must exist already. A failed ASSERT leaves only this helper, not the test that
    // called it.
    auto w = app_->window(window);
    ASSERT_TRUE(w);
    // The window matters only on the first use of a label; later calls load the new address in the
    // webview that is already there.
    if (!app_->webview(label)) {
      ASSERT_TRUE(w->add_webview({.label = label}));
    }
    // Local content is the shell's own to load.
    auto nav = fw::local_address(url) ? app_->load_now(label, url) : app_->navigate(label, url);
    // Both the result and the value in it must be true, so a plain false is caught as well as an
    // error.
    ASSERT_TRUE(nav && *nav);
  }

  std::shared_ptr<GrantTable> table_;
  std::shared_ptr<HeadlessApp> app_;
  // Returning true claims the command; returning false makes the framework answer that the command
  // is unknown.
  std::function<bool(Invoke&)> handler_ = [](Invoke& call) {
    call.reply.resolve(Json{{"echo", call.args}});
    return true;
  };
  std::atomic<int> reached_{0};
  // Refused calls leave this unchanged, so it still describes the last admitted caller.
  Caller last_;
};

TEST_F(InvokeTest, RefusedCallNeverReachesTheHandler) {
  struct Case {
    const char* webview;
    const char* window;
    const char* url;
    const char* command;
  };
  // The rows sit close to calls that other tests see admitted. Cockpit may call dock_state from
  // cockpit.example but not from evil.example or a loopback port, and reload_app from its local
  // page but not its remote one. The bg_message call is admitted from a.carrier.example, not from
  // the bare carrier.example. The last row gets the not-allowed text, not the unknown-command one,
  // because the access check comes first.
  const Case cases[] = {
      {"cockpit", "main", "https://evil.example/", "dock_state"},
      {"cockpit", "main", "https://cockpit.example/", "reload_app"},
      {"cockpit", "main", "http://127.0.0.1:3000/", "dock_state"},
      {"carrier_moo", "main", "https://carrier.example/", "bg_message"},
      {"standin-1", "standin-1", "zav://localhost/", "dock_state"},
      {"cockpit", "main", "zav://localhost/", "no_such_command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.url);
    page(c.webview, c.url, c.window);
    auto call = app_->invoke(c.webview, c.command, Json::object());
    ASSERT_TRUE(call.answered());
    EXPECT_FALSE(call.ok());
    EXPECT_EQ(call.error(), not_allowed_text(c.command));
    EXPECT_EQ(call.answers(), 1);
  }
  EXPECT_EQ(reached_, 0);
}

TEST_F(InvokeTest, AdmittedCallCarriesTheNativeCallerNotThePagesClaims) {
  page("cockpit", "zav://localhost/splash.html");
  // The arguments name another window, webview and origin. They must come back untouched as plain
  // data, while the caller is taken from the webview that made the call.
  Json args = {{"window", "standin-1"}, {"webview", "carrier_fg:docroad"}, {"origin", "https://x"}};
  auto call = app_->invoke("cockpit", "reload_app", args);
  ASSERT_TRUE(call.answered());
  EXPECT_TRUE(call.ok()) << call.value();
  EXPECT_EQ(call.value(), (Json{{"echo", args}}));
  EXPECT_EQ(last_.window, "main");
  EXPECT_EQ(last_.webview, "cockpit");
  EXPECT_TRUE(last_.origin.local);
}

TEST_F(InvokeTest, OriginIsTheWebviewsCurrentAddress) {
  page("cockpit", "https://cockpit.example/app");
  EXPECT_TRUE(app_->invoke("cockpit", "dock_state").ok());
  // The same webview moves to another host, so a grant decided for its earlier page must not carry
  // over. The count stays at 1 and last_ still holds the first host.
  page("cockpit", "https://evil.example/");
  auto refused = app_->invoke("cockpit", "dock_state");
  EXPECT_EQ(refused.error(), not_allowed_text("dock_state"));
  EXPECT_EQ(reached_, 1);
  EXPECT_EQ(last_.origin.host, "cockpit.example");
}

TEST_F(InvokeTest, UnknownCommandGetsTheUnknownCommandRejection) {
  // The handler neither answers nor claims the command, so the rejection has to come from the
  // framework.
  handler_ = [](Invoke&) { return false; };
  page("cockpit", "zav://localhost/");
  auto call = app_->invoke("cockpit", "get_zoom_level");
  EXPECT_EQ(call.error(), unknown_command_text("get_zoom_level"));
  EXPECT_EQ(call.answers(), 1);
}

TEST_F(InvokeTest, ThrowingHandlerGivesOneErrorReply) {
  // The return type is spelled out because a lambda that only throws would be deduced to return
  // void.
  handler_ = [](Invoke&) -> bool { throw std::runtime_error("boom"); };
  page("cockpit", "zav://localhost/");
  auto call = app_->invoke("cockpit", "dock_state");
  ASSERT_TRUE(call.answered());
  EXPECT_FALSE(call.ok());
  EXPECT_NE(call.error().find("boom"), std::string::npos) << call.error();
  EXPECT_EQ(call.answers(), 1);
}

TEST_F(InvokeTest, ReplyDroppedUnansweredRejects) {
  handler_ = [](Invoke& call) {
    Reply taken = std::move(call.reply);  // dies here, unanswered
    // True says the command was handled, so the rejection can come only from the dropped reply and
    // not from the unknown-command path.
    return true;
  };
  page("cockpit", "zav://localhost/");
  auto call = app_->invoke("cockpit", "dock_state");
  ASSERT_TRUE(call.answered());
  EXPECT_EQ(call.error(), "the command gave no answer");
}

TEST_F(InvokeTest, FirstAnswerWins) {
  handler_ = [](Invoke& call) {
    // Only the first of these three counts: the value stays 1 and the late reject does not turn
    // ok() false.
    call.reply.resolve(1);
    call.reply.reject("late");
    call.reply.resolve(2);
    return true;
  };
  page("cockpit", "zav://localhost/");
  auto call = app_->invoke("cockpit", "dock_state");
  EXPECT_TRUE(call.ok());
  EXPECT_EQ(call.value(), 1);
  EXPECT_EQ(call.answers(), 1);
}

TEST_F(InvokeTest, AsyncReplyFromAWorkerArrives) {
  handler_ = [this](Invoke& call) {
    // Moving the reply out lets it outlive the handler's return. The shared pointer keeps the
    // lambda copyable around a single Reply.
    auto reply = std::make_shared<Reply>(std::move(call.reply));
    EXPECT_TRUE(app_->runtime().spawn([reply] { reply->resolve("later"); }));
    return true;
  };
  page("cockpit", "zav://localhost/");
  auto call = app_->invoke("cockpit", "dock_state");
  // The worker answers in its own time, so checking answered() right after invoke() would be a
  // race.
  ASSERT_TRUE(call.wait(5s));
  EXPECT_EQ(call.value(), "later");
  EXPECT_FALSE(call.page_gone());
}

TEST_F(InvokeTest, ReplyAfterTheWebviewClosedIsHarmless) {
  std::vector<Reply> held;
  handler_ = [&](Invoke& call) {
    // Keeping the replies leaves both calls open; dropped here, they would be rejected as
    // unanswered.
    held.push_back(std::move(call.reply));
    return true;
  };
  page("cockpit", "zav://localhost/");
  page("carrier_amer", "https://a.carrier.example/");
  auto closing = app_->invoke("cockpit", "dock_state");
  auto navigating = app_->invoke("carrier_amer", "bg_message");
  ASSERT_EQ(held.size(), 2u);
  EXPECT_FALSE(closing.answered());

  // One page goes by closing its webview, the other by navigating away. Both must be gone before
  // the worker answers, or the answers would not be late.
  ASSERT_TRUE(app_->webview("cockpit")->close());
  page("carrier_amer", "https://b.carrier.example/");
  std::thread worker([&] {
    held[0].resolve("too late");
    held[1].resolve("old page");
  });
  // The join comes before held is cleared, so two threads never touch the vector at once.
  worker.join();
  held.clear();  // no second answer from the destructors

  EXPECT_EQ(closing.answers(), 1);
  EXPECT_TRUE(closing.page_gone());
  EXPECT_EQ(navigating.answers(), 1);
  EXPECT_TRUE(navigating.page_gone());

  // And a closed webview cannot call at all.
  auto after = app_->invoke("cockpit", "dock_state");
  EXPECT_FALSE(after.ok());
  // Just the two held calls reached the handler; the one from the closed webview did not.
  EXPECT_EQ(reached_, 2);
}

TEST_F(InvokeTest, WithoutAGrantTableOnlyLocalContentMayCall) {
  make_app(nullptr);
  page("cockpit", "zav://localhost/");
  EXPECT_TRUE(app_->invoke("cockpit", "anything").ok());
  // This address shares the host name localhost with the local page, but its scheme and port
  // differ, so the host alone does not make a page local.
  page("cockpit", "http://localhost:3000/");
  EXPECT_EQ(app_->invoke("cockpit", "anything").error(), not_allowed_text("anything"));
  EXPECT_EQ(reached_, 1);
}

TEST_F(InvokeTest, FrameworkCommandsAnswerWithoutTheHandler) {
  page("cockpit", "zav://localhost/");
  auto name = app_->invoke("cockpit", "app:name");
  EXPECT_EQ(name.value(), "Zav");
  // A wrongly typed field and, below, arguments that are no object at all must both end in a
  // rejection, without falling through to the application's handler.
  auto bad = app_->invoke("cockpit", "event:listen", Json{{"event", 7}});
  EXPECT_FALSE(bad.ok());
  auto raw = app_->invoke("cockpit", "event:listen", Json("not an object"));
  EXPECT_FALSE(raw.ok());
  auto size = app_->invoke("cockpit", "window:inner_size");
  EXPECT_EQ(size.value(), (Json{{"height", 600}, {"width", 800}}));
  EXPECT_EQ(reached_, 0);
}

// The peak of this process's resident memory, in bytes.
std::size_t peak_memory() {
  rusage use{};
  ::getrusage(RUSAGE_SELF, &use);
  // Linux reports ru_maxrss in KiB, hence the factor. The peak never falls, so the difference of
  // two readings shows only growth beyond the earlier one.
  return static_cast<std::size_t>(use.ru_maxrss) * 1024;
}

// A call is judged on its command, labels and origin before its arguments
// are read: 100 MiB of arguments from a page without the grant cost no parse
// (one would build a tree of 50 million values, gigabytes).
TEST_F(InvokeTest, ALargeCallFromAPageWithoutTheGrantIsRefusedBeforeItsArgumentsAreRead) {
  page("cockpit", "https://evil.example/");
  // [0,0,...,0]: a valid document, 100 MiB.
  std::string args((std::size_t{100} << 20) + 1, '0');
  // The length is 104,857,601, so commas land on the even positions from 2 to 104,857,598 and
  // zeros stay on the odd ones. The first and last characters are left for the brackets.
  for (std::size_t i = 2; i + 2 < args.size(); i += 2) args[i] = ',';
  args.front() = '[';
  args.back() = ']';
  ASSERT_EQ(args.substr(0, 6), "[0,0,0");
  ASSERT_EQ(args.substr(args.size() - 5), ",0,0]");
  // Read after the text is built, so that the limit below covers only what the call itself adds to
  // the peak.
  const std::size_t before = peak_memory();
  auto call = app_->invoke_text("cockpit", "dock_state", args);
  ASSERT_TRUE(call.answered());
  EXPECT_EQ(call.error(), not_allowed_text("dock_state"));
  EXPECT_LT(peak_memory() - before, std::size_t{16} << 20);
  EXPECT_EQ(reached_, 0);
}

// An admitted call past the bound is refused unread; one within it goes on.
TEST_F(InvokeTest, ACallLargerThanTheBoundIsRefusedWithItsReason) {
  page("cockpit", "zav://localhost/");
  const std::string command = "reload_app";
  // The bound covers the command's name and its arguments together: the 10 bytes of reload_app
  // leave kMaxCall - 10 for the arguments.
  const std::size_t room = protocol::kMaxCall - command.size();
  struct Case {
    std::size_t size;
    bool ok;
  } cases[] = {{room, true}, {room + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The two quotes count towards the size, hence the - 2. The result is a valid JSON string, so
    // size is the only difference between the two cases.
    std::string args = "\"" + std::string(c.size - 2, 'a') + "\"";
    auto call = app_->invoke_text("cockpit", command, args);
    // A call within the bound is read off the main thread.
    ASSERT_TRUE(app_->pump_until([&] { return call.answered(); }, 60s));
    EXPECT_EQ(call.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(call.error(), "the call is larger than the page API's 64 MiB");
    }
  }
  EXPECT_EQ(reached_, 1);
}

// A refusal names at most 64 bytes of a command, never a character cut in two.
TEST_F(InvokeTest, ARefusalNamesAtMostTheFirst64BytesOfTheCommand) {
  page("cockpit", "https://evil.example/");
  // In UTF-8 "é" takes two bytes. After 63 bytes it would fill bytes 64 and 65, so it is left out
  // whole and 63 remain; after 64 bytes the cut already falls between two characters.
  const std::string a63(63, 'a');
  struct Case {
    std::string command;
    std::string named;
  } cases[] = {
      {"dock_state", "dock_state"},
      {std::string(64, 'c'), std::string(64, 'c')},
      {std::string(100 << 20, 'c'), std::string(64, 'c')},
      {a63 + "é" + "tail", a63},  // "é" would end past byte 64
      {a63 + "a" + "é", a63 + "a"},
  };
  for (const auto& c : cases) {
    auto call = app_->invoke_text("cockpit", c.command, "{}");
    EXPECT_EQ(call.error(), "command " + c.named + " not allowed by the grants");
  }
  // The unknown-command text is cut by the same limit: 200 bytes become 64.
  EXPECT_EQ(unknown_command_text(std::string(200, 'u')),
            "unknown command: " + std::string(64, 'u'));
}

}  // namespace
}  // namespace fw
