// The live socket against the devserver's scripted /live: pushes handed on,
// frames that are not JSON dropped, the cookie in the handshake, closes,
// drops and reconnects, silence past the read time-out, pings that keep it
// open, and redirects that stay on the origin.
#include "cockpit_link/live_socket.h"

#include "cockpit_link/live_targets.h"
#include "dock/services.h"

#include "cockpit_link/services.h"
#include "cockpit_link_fixture.h"
#include "devserver/product.h"
#include "support/eventually.h"
#include "support/sockets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace cockpit_link {
namespace {

using namespace std::chrono_literals;

// The loop runs on its own thread while the test thread drives the server, so got_ is touched only
// under mu_. The loop holds deps_ by reference and start() rewrites it. A test that starts a
// second loop therefore has to empty thread_ first, which asks the running loop to stop and joins
// it.
class LiveSocket : public CockpitLinkServerTest {
 protected:
  void start(LiveTimings timings = fast()) {
    deps_.timings = timings;
    deps_.link = &state(app());
    deps_.deliver = [this](const fw::Json& j) {
      std::lock_guard lock(mu_);
      got_.push_back(j);
    };
    thread_ = std::jthread([this](const std::stop_token& stop) { live_socket_loop(deps_, stop); });
  }
  // The assignment stops and joins the loop before the base class takes down what the loop still
  // uses. Swapping the two steps would leave the loop running against a fixture already torn down.
  void TearDown() override {
    thread_ = {};
    CockpitLinkServerTest::TearDown();
  }

  // Only the waits that lengthen a test are cut. The read time-out and the stale limit keep their
  // defaults, so a test about silence sets those itself.
  static LiveTimings fast() {
    LiveTimings t;
    t.connect = 2s;
    t.handshake = 2s;
    t.pause = 200ms;
    return t;
  }

  // The 5 s default leaves room for one full reconnect at the fast timings: 200 ms of pause, 2 s
  // to connect and 2 s for the handshake, 4.2 s at worst.
  template <typename P>
  bool eventually(P pred, std::chrono::milliseconds limit = 5s) {
    return test_support::eventually(std::move(pred), limit, 10ms);
  }
  // This is the server's view of the connection, which can run ahead of the client's. Tests that
  // go on to send or inspect something also wait for WS_CONNECTED.
  std::size_t open() { return server_.state().product().live_links().size(); }
  std::size_t handshakes() { return server_.state().product().handshakes().size(); }
  std::vector<fw::Json> got() {
    std::lock_guard lock(mu_);
    return got_;
  }
  void each(const std::function<void(devserver::LiveLink&)>& f) {
    for (auto& l : server_.state().product().live_links()) f(*l);
  }

  // Members are destroyed in reverse order, so thread_ has to stay last: its destructor joins the
  // loop while deps_, mu_ and got_ still exist.
  LiveDeps deps_;
  std::mutex mu_;
  std::vector<fw::Json> got_;
  std::jthread thread_;
};

// Of the six frames three arrive: the object with blanks around it, the bare 5 and the quoted
// string. Any JSON value counts, not just objects. The binary frame is dropped although its bytes
// are JSON, and so is an object with words after it.
TEST_F(LiveSocket, HandsOnEveryJsonTextFrameAndDropsTheRest) {
  *state(app()).SESSION_COOKIE.lock() = "s-1";
  start();
  ASSERT_TRUE(eventually([&] { return open() == 1 && state(app()).WS_CONNECTED.load(); }));
  each([](devserver::LiveLink& l) {
    l.send_text("plain words");
    l.send_binary("{\"binary\":true}");
    l.send_text(" {\"type\":\"fields\",\"n\":1} ");
    l.send_text("5");
    l.send_text("\"text\"");
    l.send_text("{} trailing");
  });
  ASSERT_TRUE(eventually([&] { return got().size() >= 3; }));
  // The third good frame is followed by one that must be dropped, so the wait above can end before
  // that last one is handled. The pause gives a wrongly delivered fourth value time to show up.
  std::this_thread::sleep_for(100ms);
  auto g = got();
  ASSERT_EQ(g.size(), 3u);
  EXPECT_EQ(g[0], (fw::Json{{"n", 1}, {"type", "fields"}}));
  EXPECT_EQ(g[1], 5);
  EXPECT_EQ(g[2], "text");
  auto hs = server_.state().product().handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0]["cookie"], "zav_stg_session=s-1");
  EXPECT_EQ(hs[0]["target"], "/live");
}

// Child processes (the web processes among them) must not inherit the
// connection, or it outlives our close of it.
TEST_F(LiveSocket, TheConnectionClosesOnExec) {
  start();
  ASSERT_TRUE(eventually([&] { return open() == 1 && state(app()).WS_CONNECTED.load(); }));
  // The descriptor is looked up by the server's port, and exactly one match is required, so the
  // flag read below belongs to the live connection and to no other socket of the process.
  const auto fds = test_support::connections_to(::getpid(), server_.port());
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_NE(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
}

// Each case ends the connection the previous case led to, so the table also proves a reconnect
// after each kind of end. A close frame without a code is logged with null for both code and
// reason, which is why the expected values are JSON and not numbers and strings.
TEST_F(LiveSocket, EndsOfAConnectionAreLoggedAndFollowedByANewOne) {
  struct Case {
    const char* name;
    std::function<void(devserver::LiveLink&)> end;
    const char* kind;
    fw::Json code;
    fw::Json reason;
  } cases[] = {
      {"close 1000", [](devserver::LiveLink& l) { l.send_close(1000, ""); }, "live-socket-closed",
       1000, ""},
      {"close bye", [](devserver::LiveLink& l) { l.send_close(4001, "bye"); }, "live-socket-closed",
       4001, "bye"},
      {"close bare", [](devserver::LiveLink& l) { l.send_close(std::nullopt, ""); },
       "live-socket-closed", nullptr, nullptr},
      {"reset", [](devserver::LiveLink& l) { l.drop(); }, "live-socket-dropped", nullptr, nullptr},
  };
  start();
  // Counts the connections used so far. The first case waits for exactly 1 handshake, the second
  // for exactly 2, so an extra connection attempt between cases makes the wait run out.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(eventually([&] { return open() == 1 && handshakes() == seen + 1; }));
    ++seen;
    each(c.end);
    // The record and the cleared flag are both set on the loop's thread, so the test waits until
    // it sees the two together. Three of the cases share one record kind, and this wait would pass
    // on the previous case's record if the log were not removed at the end of each round.
    ASSERT_TRUE(eventually(
        [&] { return last_record(c.kind).has_value() && !state(app()).WS_CONNECTED.load(); }));
    auto rec = last_record(c.kind);
    if (std::string(c.kind) == "live-socket-closed") {
      EXPECT_EQ((*rec)["data"]["code"], c.code);
      EXPECT_EQ((*rec)["data"]["reason"], c.reason);
      EXPECT_EQ((*rec)["data"]["have_session"], false);
    } else {
      EXPECT_FALSE((*rec)["data"]["error"].get<std::string>().empty());
    }
    // Clear the way for the next case's record.
    fs::remove(log_file());
  }
  // And after the last end, a new connection once the pause is over.
  EXPECT_TRUE(eventually([&] { return handshakes() == seen + 1; }));
}

// With a read time-out of 700 ms and a limit of 1 s, a silent link is looked at after 0.7 s, 1.4 s
// and 2.1 s. In whole seconds that is 0, 1 and 2, and only 2 is more than 1. The 2.5 s sleep lasts
// past that third look, so the link survives it only because pings count as traffic.
TEST_F(LiveSocket, SilencePastTheReadTimeOutEndsItAndPingsKeepItOpen) {
  auto t = fast();
  t.read_timeout = 700ms;
  t.stale_after_s = 1;
  server_.state().product().set_live_script({.ping_ms = 200});
  start(t);
  ASSERT_TRUE(eventually([&] { return open() == 1; }));
  std::this_thread::sleep_for(2500ms);
  EXPECT_FALSE(last_record("live-socket-stale")) << "pings every 200 ms are traffic";
  EXPECT_EQ(handshakes(), 1u);

  // The script has to lose its pings before the drop, so that the connection made afterwards is a
  // silent one.
  server_.state().product().set_live_script({});
  each([](devserver::LiveLink& l) { l.drop(); });
  ASSERT_TRUE(eventually([&] { return handshakes() == 2 && open() == 1; }));
  ASSERT_TRUE(eventually([&] { return last_record("live-socket-stale").has_value(); }, 6s));
  EXPECT_GE((*last_record("live-socket-stale"))["data"]["idle_secs"].get<int>(), 2);
  EXPECT_TRUE(eventually([&] { return handshakes() == 3; }));
}

TEST_F(LiveSocket, AMessagePastTheLimitEndsTheConnectionWithARecord) {
  // A JSON string of exactly n bytes on the wire.
  auto sized = [](std::size_t n) { return "\"" + std::string(n - 2, 'a') + "\""; };
  start();
  ASSERT_TRUE(eventually([&] { return open() == 1 && state(app()).WS_CONNECTED.load(); }));
  // A message of exactly the limit is still delivered. One byte more ends the connection, so the
  // limit itself is inclusive.
  each([&](devserver::LiveLink& l) { l.send_text(sized(kLiveMessageMax)); });
  ASSERT_TRUE(eventually([&] { return got().size() == 1; }));
  each([&](devserver::LiveLink& l) {
    l.send_text(sized(kLiveMessageMax + 1));
    l.send_text("{\"after\":1}");
  });
  ASSERT_TRUE(eventually([&] { return last_record("live-socket-dropped").has_value(); }));
  EXPECT_FALSE((*last_record("live-socket-dropped"))["data"]["error"].get<std::string>().empty());
  EXPECT_EQ(got().size(), 1u)
      << "neither the large message nor what followed it on that connection";
  EXPECT_TRUE(eventually([&] { return handshakes() == 2; }));
}

// The redirected attempt shows up as two handshakes, one for /live and one for the address it was
// sent to, and the second has to carry the cookie again.
TEST_F(LiveSocket, RedirectsStayOnTheOrigin) {
  const std::string port = std::to_string(server_.port());
  // Same origin: followed, with the cookie.
  *state(app()).SESSION_COOKIE.lock() = "s-2";
  server_.state().product().set_live_script({.redirects = 1, .redirect_to = "/live?hop=1"});
  start();
  ASSERT_TRUE(eventually([&] { return open() == 1; }));
  auto hs = server_.state().product().handshakes();
  ASSERT_EQ(hs.size(), 2u);
  EXPECT_EQ(hs[1]["target"], "/live?hop=1");
  EXPECT_EQ(hs[1]["cookie"], "zav_stg_session=s-2");
  thread_ = {};

  // Another host name for the same server is another origin: refused.
  const char* elsewhere[] = {"ws://localhost:", "http://127.0.0.1:"};
  // The first address changes the host name, the second keeps host and port but says http where
  // the socket speaks ws. Both have to be refused.
  for (const char* to : elsewhere) {
    SCOPED_TRACE(to);
    server_.state().product().reset();
    server_.state().product().set_live_script(
        {.redirects = 100, .redirect_to = to + port + "/live"});
    start();
    ASSERT_TRUE(eventually([&] { return last_record("live-socket-refused").has_value(); }));
    auto rec = last_record("live-socket-refused");
    EXPECT_EQ((*rec)["data"]["stage"], "connect");
    EXPECT_NE((*rec)["data"]["error"].get<std::string>().find("another origin"), std::string::npos);
    thread_ = {};
    for (auto& h : server_.state().product().handshakes()) EXPECT_EQ(h["target"], "/live");
  }
}

// The stage tells how far an attempt got: "connect" when the server turned it down, "request" when
// no request could be made from the address, as with the gopher scheme.
TEST_F(LiveSocket, RefusalsAreLoggedWithTheirStage) {
  server_.state().product().set_live_script({.refuse_status = 403});
  start();
  ASSERT_TRUE(eventually([&] { return last_record("live-socket-refused").has_value(); }));
  EXPECT_EQ((*last_record("live-socket-refused"))["data"]["stage"], "connect");
  EXPECT_FALSE(state(app()).WS_CONNECTED.load());
  // The loop is joined before the environment changes, since changing a variable while another
  // thread may read it is a data race.
  thread_ = {};

  env_.set("ZAV_COCKPIT_URL", "gopher://127.0.0.1/");
  start();
  // The record of the 403 is still in the log, so the wait has to look at the stage and not just
  // at the presence of a refusal.
  ASSERT_TRUE(eventually([&] {
    auto r = last_record("live-socket-refused");
    return r && (*r)["data"]["stage"] == "request";
  }));
}

// The scheme is replaced as text wherever it occurs, so the address inside the query of the third
// row changes too. All trailing slashes go before /live is added, and an unknown scheme stays as
// it is. A cookie with a line break or a DEL yields no header at all, while a tab is let through.
TEST(LiveAddress, FromTheCockpitAddress) {
  struct Case {
    const char* cockpit;
    const char* live;
  } cases[] = {
      {"https://cockpit.example.test/", "wss://cockpit.example.test/live"},
      {"http://127.0.0.1:3000//", "ws://127.0.0.1:3000/live"},
      {"https://c.test/?next=https://x.test", "wss://c.test/?next=wss://x.test/live"},
      {"ftp://c.test", "ftp://c.test/live"},
  };
  for (const auto& c : cases) EXPECT_EQ(live_socket_address(c.cockpit), c.live) << c.cockpit;
  EXPECT_EQ(live_cookie_header(std::string("a\tb")), "zav_stg_session=a\tb");
  EXPECT_FALSE(live_cookie_header(std::string("a\nb")));
  EXPECT_FALSE(live_cookie_header(std::string("a\x7f")));
  EXPECT_FALSE(live_cookie_header(std::nullopt));
}

TEST(LiveAddress, TheCookieGoesOnlyOverTlsOrToThisMachine) {
  struct Case {
    const char* address;
    bool cookie;
  } cases[] = {
      {"wss://cockpit.example.test/live", true},
      {"ws://127.0.0.1:3000/live", true},
      {"ws://localhost:3000/live", true},
      {"ws://[::1]:3000/live", true},
      {"ws://cockpit.example.test/live", false},
      {"ws://127.0.0.1.evil.test/live", false},
      {"ws://10.0.0.1/live", false},
      {"ftp://c.test/live", false},
  };
  for (const auto& c : cases) EXPECT_EQ(live_cookie_may_go_to(c.address), c.cookie) << c.address;
}

}  // namespace
}  // namespace cockpit_link

namespace cockpit_link {
namespace {

// Label and page both have to fit. The right page under a label that is no carrier tab gets
// nothing, nor does a carrier tab that has moved to a foreign page. A host that ends in the
// carrier's domain without a dot before it counts as foreign.
TEST(LivePushTargets, TheCockpitAndCarrierPagesOnly) {
  const std::string fg = "https://" + dock::dock_host(dock::HostRole::FgSalesPortalHost) + "/Home";
  struct Case {
    std::string label;
    std::string page;
    bool gets;
  } cases[] = {
      {"cockpit", "https://cockpit.example.test/", true},
      {"carrier_fg", fg, true},
      {"carrier_fg:doc", fg, true},
      {"carrier_fg", "https://evil.test/", false},
      {"carrier_fg", "https://x" + dock::dock_host(dock::HostRole::FgDomain) + "/", false},
      {"carrier_fg", "about:blank", false},
      {"standin-fg-1", fg, false},
      {"carrier_fg", "http://127.0.0.1:3000/portal/fg/home", false},  // not in test mode
  };
  for (const auto& c : cases)
    EXPECT_EQ(push_goes_to(c.label, c.page), c.gets) << c.label << " " << c.page;
  // The same loopback page that was refused in the table is accepted once this variable is set,
  // and it stays set until the test ends.
  fw::ScopedEnv env(
      std::map<std::string, std::string>{{"ZAV_FILL_TEST_URL", "http://127.0.0.1:3000/"}});
  EXPECT_TRUE(push_goes_to("carrier_fg", "http://127.0.0.1:3000/portal/fg/home"));
}

}  // namespace
}  // namespace cockpit_link

namespace cockpit_link {
namespace {

using namespace std::chrono_literals;

// Plays one connection on a driven clock as the socket's read watch does:
// frames every `every` from `first` on, each read time-out checked when the
// clock reaches it. Answers the idle seconds of a stale end, or none when
// the link is still open at `span`.
std::optional<std::int64_t> play(std::chrono::milliseconds first, std::chrono::milliseconds every,
                                 std::chrono::milliseconds span) {
  fw::ManualClock clock;
  LiveIdle idle(clock, LiveTimings{});
  const std::int64_t start = clock.steady_ms();
  std::int64_t next_frame = start + first.count();
  while (clock.steady_ms() - start < span.count()) {
    // The deadline is read afresh each round because both a frame and a passed check move it. A
    // check that neither ended the link nor moved the deadline would leave the clock standing and
    // this loop turning for good.
    const std::int64_t deadline = idle.read_deadline_ms();
    const std::int64_t next = std::min(next_frame, deadline);
    clock.advance(std::chrono::milliseconds(next - clock.steady_ms()));
    // When a frame and a deadline fall on the same millisecond the frame wins, so the link counts
    // as alive.
    if (next == next_frame) {
      idle.frame();
      next_frame += every.count();
    } else if (auto stale = idle.check()) {
      return stale;
    }
  }
  return std::nullopt;
}

TEST(LiveIdleRule, AFrameWithinThirtySecondsKeepsTheLinkForFiveMinutes) {
  for (auto first : {28s, 5s, 14s, 20s, 29s}) {
    SCOPED_TRACE(first.count());
    EXPECT_EQ(play(first, 28s, 5min), std::nullopt);
  }
}

// In the first play the first frame would come after the span, so the link is silent throughout.
// In the second the idle time is counted from the frame at 10 s, so the answer is 30 and not 40.
TEST(LiveIdleRule, ThirtySecondsWithoutAFrameIsStale) {
  // Silent from the start, and silent after a last frame at 10 s.
  EXPECT_EQ(play(10min, 28s, 5min), 30);
  EXPECT_EQ(play(10s, 10min, 5min), 30);
  // A read time-out within the stale limit keeps the link (short timings).
  fw::ManualClock clock;
  LiveTimings t;
  t.read_timeout = 700ms;
  t.stale_after_s = 1;
  LiveIdle idle(clock, t);
  clock.advance(700ms);
  EXPECT_EQ(idle.check(), std::nullopt);
  clock.advance(700ms);
  EXPECT_EQ(idle.check(), std::nullopt) << "one whole second is not more than one";
  clock.advance(700ms);
  EXPECT_EQ(idle.check(), 2);
}

}  // namespace
}  // namespace cockpit_link
