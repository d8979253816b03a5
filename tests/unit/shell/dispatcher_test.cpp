// The command table as pages meet it: names matched whole, arguments decoded
// by key in table order, every call answered exactly once, and no body
// answering a success it does not have.

#include "context/generated.h"
#include "core_fixture.h"
#include "framework/acl.h"

#include <future>
#include <set>

namespace shell_core_test {
namespace {

class DispatcherTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    make_app();
  }

  // Calls from the cockpit (the local splash, which needs no grant) and
  // waits for the one answer, running the main loop meanwhile: some bodies
  // read the calling page on the main thread.
  fw::PendingCall call(const std::string& command, fw::Json args) {
    auto pending = app_->invoke("cockpit", command, std::move(args));
    EXPECT_TRUE(app_->pump_until([&] { return pending.answers() > 0; }, 3s))
        << command << " was never answered";
    return pending;
  }
};

std::string not_built(const std::string& command) { return "not built yet: " + command; }

// The call got past decoding: its body answered, or refused with its own
// words.
bool reached_body(const fw::PendingCall& p) {
  return p.ok() || (p.error().find("invalid args") == std::string::npos &&
                    p.error().find("missing") == std::string::npos);
}

std::set<std::string> table_names() {
  std::set<std::string> names;
  for (const auto& info : shell::command_table()) names.emplace(info.name);
  return names;
}

// What capabilities/ grants, less the framework's own commands.
std::set<std::string> granted_commands() {
  std::set<std::string> names;
  for (const auto& cap : context::generated::capabilities())
    for (auto command : cap.commands) names.emplace(command);
  for (const auto& own : fw::framework_commands()) names.erase(own);
  return names;
}

TEST_F(DispatcherTest, EveryCommandIsHandledAndAnsweredOnceWithoutMadeUpSuccess) {
  // The agent's sign-in would take the cockpit away from the splash, and the
  // commands after it would then come from a page without their grants.
  // The keychain's question to the server finds nobody at once. Set on the
  // fixture's environment, so the folders stay the test's own.
  env_->set("ZAV_AGENT_LOGIN", "0");
  env_->set("ZAV_COCKPIT_URL", "http://127.0.0.1:9/");
  env_->set("ZAV_QUIETRETRY_OFF", "1");
  // A row for every command the grants name, and none besides.
  ASSERT_EQ(table_names(), granted_commands());
  for (const auto& info : shell::command_table()) {
    const std::string name(info.name);
    SCOPED_TRACE(name);
    // Arguments of the right types for every row, so each call reaches its
    // body, and every body is built.
    fw::Json args = {
        {"delta", 1},
        {"msg", {{"type", "x"}}},
        {"id", "fg"},
        {"client", "c1"},
        {"req", {{"op", "held"}}},
        {"action", "back"},
        {"info",
         {{"href", "https://a.test/"}, {"title", "t"}, {"hasPassword", false}, {"ready", true}}},
        {"carrier", "fg"},
        {"code", "123456"},
        {"x", 1},
        {"y", 2},
        {"w", 3},
        {"h", 4},
        {"tab", "doc"},
        {"reqId", 7},
        {"status", 200},
        {"body", ""},
        // http: open_external refuses it without starting a browser.
        {"url", "http://a.test/"},
        {"probe", {{"kind", "clock"}, {"ok", true}, {"detail", "{}"}}},
        {"ok", true},
        {"callLive", false},
        {"runsLive", false},
        {"inputIdleMs", 5},
        {"path", "/api/x"},
        {"plan", fw::Json::array()}};
    auto pending = call(name, args);
    EXPECT_EQ(pending.answers(), 1);
    EXPECT_NE(pending.error(), not_built(name));
    EXPECT_TRUE(reached_body(pending)) << pending.error();
  }
}

TEST_F(DispatcherTest, NamesAreMatchedWholeAndCaseSensitively) {
  for (const char* name :
       {"carrier_pin_ente", "Dock_state", "dock_state ", "DOCK_STATE", "", "dock"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(shell::find_command(name), nullptr);
    auto pending = call(name, fw::Json::object());
    EXPECT_EQ(pending.error(), fw::unknown_command_text(name));
  }
  EXPECT_NE(shell::find_command("carrier_pin_enter"), nullptr);
}

// A body of the blocking pool runs there and nowhere else: with the pool's
// one worker held, its call stays unanswered after the one task worker has
// run everything queued before a later task, and is answered once the worker
// is free.
TEST_F(DispatcherTest, BlockingPoolBodiesWaitForTheBlockingPool) {
  runtime_sizes_.task_threads = 1;
  runtime_sizes_.blocking_threads = 1;
  make_app();
  struct Call {
    const char* command;
    fw::Json args;
  };
  // Bodies that answer at once once they run: a refused address, a path
  // without its slash, a message type nobody serves.
  const Call calls[] = {
      {"open_external", {{"url", "ftp://a.test/"}}},
      {"server_get", {{"path", "api/x"}}},
      {"bg_message", {{"msg", {{"type", "x"}}}}},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.command);
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(app_->runtime().spawn_blocking([&held, released] {
      held.set_value();
      released.wait();
    }));
    held.get_future().wait();

    auto pending = app_->invoke("cockpit", c.command, c.args);
    std::promise<void> later;
    ASSERT_TRUE(app_->runtime().spawn([&later] { later.set_value(); }));
    ASSERT_EQ(later.get_future().wait_for(3s), std::future_status::ready);
    EXPECT_FALSE(pending.answered()) << "ran beside the held blocking pool: " << pending.text();

    release.set_value();
    ASSERT_TRUE(pending.wait(3s));
    EXPECT_EQ(pending.answers(), 1);
  }
}

TEST_F(DispatcherTest, SyncCommandsAnswerBeforeTheDispatcherReturns) {
  // No pumping and no waiting: the answer is already there.
  auto pending =
      app_->invoke("cockpit", "carrier_pin_enter", {{"carrier", "fg"}, {"code", "123456"}});
  EXPECT_TRUE(pending.answered());
  EXPECT_TRUE(pending.ok()) << pending.error();
  auto dock = app_->invoke("cockpit", "get_zoom_level", fw::Json::object());
  EXPECT_TRUE(dock.answered());
  EXPECT_TRUE(dock.ok()) << dock.error();
}

TEST_F(DispatcherTest, AsyncCallsStartedTogetherEachGetTheirOwnAnswer) {
  std::vector<fw::PendingCall> calls;
  calls.reserve(8);
  // Refused addresses, so no browser starts; each call gets its one answer.
  for (int i = 0; i < 8; ++i)
    calls.push_back(app_->invoke("cockpit", "open_external",
                                 {{"url", "ftp" + std::string(i, 's') + "://a.test/"}}));
  for (auto& c : calls) {
    ASSERT_TRUE(c.wait(3s));
    EXPECT_EQ(c.answers(), 1);
    EXPECT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(c.value().value("reason", ""), "refused");
  }
}

struct DecodeCase {
  const char* what;
  const char* command;
  fw::Json args;
  // Empty: the call reaches the body. Otherwise the rejection names this
  // (and is not the body's answer).
  std::vector<std::string> names;
};

TEST_F(DispatcherTest, DecodesArgumentsByKeyInTableOrder) {
  const fw::Json page = {
      {"href", "https://a.test/x"}, {"title", "T"}, {"hasPassword", true}, {"ready", false}};
  auto page_with = [&](const char* key, fw::Json v) {
    fw::Json p = page;
    p[key] = std::move(v);
    return p;
  };
  fw::Json page_without_ready = page;
  page_without_ready.erase("ready");

  const std::vector<DecodeCase> cases = {
      {"optional target missing", "reload_app", fw::Json::object(), {}},
      {"optional target null", "reload_app", {{"target", nullptr}}, {}},
      {"optional target of the wrong type",
       "reload_app",
       {{"target", 5}},
       {"target", "reload_app"}},
      {"confirm absent", "carrier_close", {{"id", "fg"}}, {}},
      {"confirm as the text true",
       "carrier_close",
       {{"id", "fg"}, {"confirm", "true"}},
       {"confirm"}},
      {"required id missing", "carrier_close", {{"confirm", true}}, {"carrier_close", "id"}},
      {"x as a string",
       "carrier_place",
       {{"x", "1"}, {"y", 2}, {"w", 3}, {"h", 4}},
       {"x", "carrier_place"}},
      {"integers are floats too", "carrier_place", {{"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}, {}},
      {"the first bad argument is the one named",
       "carrier_place",
       {{"x", 1}, {"y", "b"}, {"w", "c"}},
       {"`y`"}},
      {"snake case last key",
       "quiet_update_report",
       {{"ok", true}, {"callLive", true}, {"runsLive", false}, {"input_idle_ms", 5}},
       {"inputIdleMs"}},
      {"delta 1.5", "adjust_zoom", {{"delta", 1.5}}, {"delta"}},
      {"delta 1.0 is still a float", "adjust_zoom", {{"delta", 1.0}}, {"delta"}},
      {"delta beyond 32 bits", "adjust_zoom", {{"delta", 2147483648LL}}, {"delta"}},
      {"delta below 32 bits", "adjust_zoom", {{"delta", -2147483649LL}}, {"delta"}},
      {"negative delta", "adjust_zoom", {{"delta", -1}}, {}},
      {"status beyond 16 bits",
       "engine_delivery",
       {{"reqId", 1}, {"status", 65536}, {"body", ""}},
       {"status"}},
      {"negative reqId",
       "engine_delivery",
       {{"reqId", -1}, {"status", 200}, {"body", ""}},
       {"reqId"}},
      {"largest reqId",
       "engine_delivery",
       {{"reqId", 18446744073709551615ULL}, {"status", 65535}, {"body", "b"}},
       {}},
      {"extra keys ignored", "carrier_focus", {{"id", "fg"}, {"extra", {1, 2}}}, {}},
      {"id null is not a text", "carrier_focus", {{"id", nullptr}}, {"id"}},
      {"raw payload, keyed command", "carrier_open", "raw bytes", {"id", "carrier_open"}},
      {"raw payload, command without arguments", "dock_state", "raw bytes", {}},
      {"array payload, command without arguments", "dock_state", fw::Json::array({1}), {}},
      {"page info with an extra field", "carrier_page", {{"info", page_with("extra", 1)}}, {}},
      {"page info cookieAge null", "carrier_page", {{"info", page_with("cookieAge", nullptr)}}, {}},
      {"page info cookieAge text",
       "carrier_page",
       {{"info", page_with("cookieAge", "old")}},
       {"info"}},
      // The dock's page report takes a missing `ready` as false.
      {"page info without ready", "carrier_page", {{"info", page_without_ready}}, {}},
      {"page info not an object", "carrier_page", {{"info", "page"}}, {"info"}},
      {"pin ask absent", "carrier_pin", fw::Json::object(), {}},
      {"pin ask null", "carrier_pin", {{"ask", nullptr}}, {}},
      {"pin ask len negative",
       "carrier_pin",
       {{"ask", {{"label", "a"}, {"len", -1}, {"kind", "sms"}, {"page", "p"}}}},
       {"ask", "len"}},
      {"probe ok as text",
       "probe_report",
       {{"probe", {{"kind", "clock"}, {"ok", "yes"}, {"detail", ""}}}},
       {"probe", "ok"}},
      {"message null is a JSON value", "bg_message", {{"msg", nullptr}}, {}},
      {"message missing", "bg_message", fw::Json::object(), {"bg_message", "msg"}},
      {"plan of any shape", "trusted_input", {{"plan", {1, "two"}}}, {}},
      {"async decoding failure", "open_external", {{"url", 42}}, {"url"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto pending = call(c.command, c.args);
    ASSERT_TRUE(pending.answered());
    EXPECT_EQ(pending.answers(), 1);
    if (c.names.empty()) {
      EXPECT_TRUE(reached_body(pending)) << pending.error();
    } else {
      EXPECT_FALSE(pending.ok());
      EXPECT_NE(pending.error(), not_built(c.command));
      for (const auto& n : c.names)
        EXPECT_NE(pending.error().find(n), std::string::npos) << pending.error();
    }
  }
}

}  // namespace
}  // namespace shell_core_test
