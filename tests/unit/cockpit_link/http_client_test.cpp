// The HTTP client with the real curl against the devserver on a free
// loopback port: statuses and bodies, what goes on the command line and what
// does not, refusals, dead and slow servers, cut-off transfers, large bodies
// both ways, the quiet retry on a driven clock and the bound on children.
#include "cockpit_link/http_client.h"

#include "base/address.h"
#include "cockpit_link/services.h"
#include "cockpit_link_fixture.h"
#include "framework/shares.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace cockpit_link {
namespace {

using namespace std::chrono_literals;

// Gives these tests a suite name of their own; the server, the environment and the folder they use
// come from the base fixture.
class HttpCall : public CockpitLinkServerTest {};

TEST_F(HttpCall, AnswersEveryStatusWithItsBody) {
  struct Case {
    std::string target;
    std::uint16_t status;
    std::string body;
  } cases[] = {
      {"/api/status?code=404&body=nope", 404, "nope"},
      {"/api/status?code=204", 204, ""},
      {"/api/status?code=200&body=line%0A", 200, "line\n"},  // the body's own line feed stays
      {"/api/status?code=500&body=broken", 500, "broken"},
      {"/api/status?code=302&body=moved", 302, "moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // A single attempt without the quiet retry. An error status is still an answer, so the result
    // holds a value for 404 and 500 too, and the 302 is handed back as it is.
    auto r = http_call_once(app(), "GET", c.target, std::nullopt, {}, 5);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
  }
}

TEST_F(HttpCall, HeadersCookieAndAddressGoOnlyThroughThePipe) {
  *state(app()).SESSION_COOKIE.lock() = R"(se"cr\et)";
  // The wrapper notes its arguments, one to a line, and the request still reaches the server, so
  // one call shows both what was sent and what stood on the command line.
  auto wrapper = recording_curl();
  HttpDeps deps{.program = wrapper.string()};
  auto r = http_call_once(
      app(), "POST", "/api/echo?doctor=Jane%20Roe&city=Springfield", std::string("{}"),
      {{"Content-Type", "application/json"}, {"X-Zav-Meta", "meta-value"}}, 5, deps);
  ASSERT_TRUE(r) << r.error();
  auto seen = fw::parse_json(r->body);
  ASSERT_TRUE(seen);
  // The quote and the backslash in the cookie must arrive unchanged; either one would spoil a
  // quoted value passed to curl without escaping.
  EXPECT_EQ((*seen)["headers"]["cookie"], R"(zav_stg_session=se"cr\et)");
  EXPECT_EQ((*seen)["headers"]["x-zav-meta"], "meta-value");
  EXPECT_EQ((*seen)["headers"]["content-type"], "application/json");
  EXPECT_EQ((*seen)["body_len"], 2);

  std::string argv = recorded_args();
  // Without this an empty record would let each of the absence checks below pass for nothing.
  ASSERT_FALSE(argv.empty());
  for (const char* secret :
       {"secr", "meta-value", "Jane", "Springfield", "127.0.0.1", "application/json"})
    EXPECT_EQ(argv.find(secret), std::string::npos) << secret << " on the command line:\n" << argv;
  // The line feed stands between the option and its value, as they are separate arguments. The
  // leading = limits curl to exactly these two schemes.
  EXPECT_NE(argv.find("--proto\n=http,https"), std::string::npos) << argv;
  // With -g curl takes brackets and braces in an address literally instead of expanding them into
  // several requests.
  EXPECT_NE(argv.find("-g\n"), std::string::npos) << argv;
}

TEST_F(HttpCall, RefusesHeadersThatCouldAddCurlOptions) {
  // The first case shows the danger: after its line feed, the rest would read as a curl option of
  // its own that names another address. The NUL case gives its length, since the literal would
  // otherwise end at the NUL. Names are held to the same rule as values, and an empty name or one
  // with a space is refused too.
  const Headers bad[] = {
      {{"X-A", "v\nurl = \"http://elsewhere.test/\""}},
      {{"X-A", "v\r"}},
      {{"X-A", std::string("v\0w", 3)}},
      {{"X-A\nB", "v"}},
      {{"X A", "v"}},
      {{"", "v"}},
  };
  for (const auto& h : bad) {
    SCOPED_TRACE(h.front().first);
    auto r = http_call_once(app(), "GET", "/api/echo", std::nullopt, h, 5);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("refused"), std::string::npos) << r.error();
  }
  // The refusal has to come before anything is sent, not as a reaction to the server's answer.
  EXPECT_TRUE(server_.state().product().requests().empty()) << "a refused call reached the server";
}

TEST_F(HttpCall, ADeadPortIsUnreachableAndLogged) {
  // Changed after the fixture is set up, so this call alone turns to a port where nobody listens.
  env_.set("ZAV_COCKPIT_URL", "http://127.0.0.1:" + std::to_string(dead_port()));
  auto r = http_call_once(app(), "GET", "/api/x?client=Jane", std::nullopt, {}, 5);
  ASSERT_FALSE(r);
  // Exit code 7 is curl's word for a connection that could not be made.
  EXPECT_TRUE(r.error().starts_with("cockpit server unreachable (curl exit 7")) << r.error();
  auto rec = last_record("host-http-failed");
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["data"]["stage"], "request");
  EXPECT_EQ((*rec)["data"]["curl_exit"], 7);
  EXPECT_EQ((*rec)["data"]["path"], "/api/x");  // the query can hold client data
}

TEST_F(HttpCall, TransfersCutShortAreFailuresNotPartialBodies) {
  struct Case {
    std::string target;
    std::uint32_t max_s;
    // 28 is curl's code for a timeout: the server waits 4000 ms and the call allows 1 s. 18 is a
    // partial transfer: 100000 bytes are announced and 1000 are sent.
    int exit_code;
  } cases[] = {
      {"/api/slow?ms=4000", 1, 28},
      {"/api/cut?len=100000&send=1000", 5, 18},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = http_call_once(app(), "GET", c.target, std::nullopt, {}, c.max_s);
    // What did arrive must not be handed on as a body, even though part of it came through in the
    // second case.
    ASSERT_FALSE(r) << "answered " << r->status << " with " << r->body.size() << " bytes";
    EXPECT_TRUE(r.error().starts_with("cockpit server unreachable (curl exit " +
                                      std::to_string(c.exit_code)))
        << r.error();
  }
}

TEST_F(HttpCall, BodiesLargerThanThePipeBuffersGoBothWays) {
  // 3 MiB, or 3145728 bytes. A client that stopped reading one pipe while it filled the other
  // could hang here.
  std::string body(3u << 20, '\0');
  // The repeating alphabet makes a lost or displaced piece visible, which a body of equal bytes
  // would hide unless its length changed.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  auto r = http_call_once(app(), "POST", "/api/mirror", body,
                          {{"Content-Type", "application/octet-stream"}}, 20);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), body.size());
  // Compared inside EXPECT_TRUE so that a failure does not print both bodies.
  EXPECT_TRUE(r->body == body);

  // An empty string is a body of length 0 and is still sent as a POST; no body at all would be
  // std::nullopt.
  auto empty = http_call_once(app(), "POST", "/api/echo", std::string(), {}, 5);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(fw::parse_json(empty->body).value()["body_len"], 0);
}

TEST_F(HttpCall, AMissingCurlIsASpawnFailure) {
  HttpDeps deps{.program = "zav-no-such-curl"};
  // Goes through the retrying call on purpose: a curl that cannot start is not an outage of the
  // server and comes back as its own kind of failure.
  auto r = http_call(app(), "GET", "/api/echo", std::nullopt, {}, 5, deps);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("curl could not start on this machine: ")) << r.error();
  auto rec = last_record("host-http-failed");
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["data"]["stage"], "spawn");
}

// Runs `call` on a thread while the test drives the clock 5 s past each pause.
template <typename F>
HttpResult with_driven_clock(fw::ManualClock& clock, F call) {
  // Written by the thread and read only after join(), so it needs no lock; `done` is set after it.
  std::optional<HttpResult> out;
  std::atomic<bool> done{false};
  std::thread t([&] {
    out = call();
    done = true;
  });
  // Returns once the call has finished. The call sleeps on the manual clock between attempts, so
  // without these steps it would never wake and join() would wait forever.
  drive(clock, std::chrono::milliseconds(5000), [&] { return done.load(); });
  t.join();
  return std::move(*out);
}

TEST_F(HttpCall, QuietRetryRepeatsGetsUntilTheServerRecovers) {
  fw::ManualClock clock;
  HttpDeps deps{.clock = &clock};
  auto r = with_driven_clock(clock, [&] {
    // The server fails the first two requests for this key with 502 and then answers, so the third
    // attempt succeeds.
    return http_call(app(), "GET", "/api/flaky?key=g&fail=2&code=502", std::nullopt, {}, 5, deps);
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  auto rec = last_record("host-http-quiet-retry");
  ASSERT_TRUE(rec);
  // Counts the repeats, not the first attempt: three requests went out and two of them were
  // repeats.
  EXPECT_EQ((*rec)["data"]["tries"], 2);
  EXPECT_EQ((*rec)["data"]["recovered"], true);
  // The query is left out of the record here as well.
  EXPECT_EQ((*rec)["data"]["path"], "/api/flaky");
}

TEST_F(HttpCall, QuietRetryGivesUpAfterItsBudget) {
  env_.set("ZAV_COCKPIT_URL", "http://127.0.0.1:" + std::to_string(dead_port()));
  fw::ManualClock clock;
  HttpDeps deps{.clock = &clock};
  // The 2 is the limit of a single attempt, not of the whole retry, whose budget runs on the
  // driven clock.
  auto r = with_driven_clock(
      clock, [&] { return http_call(app(), "GET", "/api/x", std::nullopt, {}, 2, deps); });
  ASSERT_FALSE(r);
  auto rec = last_record("host-http-quiet-retry");
  ASSERT_TRUE(rec);
  EXPECT_EQ((*rec)["data"]["recovered"], false);
  // Repeats follow the pauses begun at 0, 5 and so on up to 35 s, which makes eight after the
  // first attempt.
  EXPECT_EQ((*rec)["data"]["tries"],
            8);  // the driven clock moves 5 s a pause: 35 s + 5 s still fits, 40 s + 5 s does not
}

TEST_F(HttpCall, AStopEndsTheQuietRetryAtOnceAndStartsNoFurtherCurl) {
  env_.set("ZAV_COCKPIT_URL", "http://127.0.0.1:" + std::to_string(dead_port()));
  const fs::path starts = dir_ / "starts.txt";
  // Adds a line to the file for each start and then becomes the real curl with the same arguments,
  // so the number of lines is the number of starts.
  auto wrapper = script("note-curl", "echo x >> '" + starts.string() + "'\nexec curl \"$@\"\n");
  fw::ManualClock clock;
  HttpDeps deps{.clock = &clock, .program = wrapper.string()};
  std::atomic<bool> ended{false};
  fw::ThreadGroup quit("the test");
  // The call runs in the group so that the group's stop can reach it while it sleeps.
  ASSERT_TRUE(quit.start("get", [&] {
    (void)http_call(app(), "GET", "/api/x", std::nullopt, {}, 2, deps);
    ended = true;
  }));
  // A sleeper on the clock means the first attempt has failed and the call is in its pause, which
  // is the state the stop has to break.
  ASSERT_TRUE(clock.wait_for_sleepers(1, std::chrono::seconds(10)))
      << "never reached its first pause";
  // The driven clock stands still: only the stop can end the call.
  const auto late = quit.stop_and_join(std::chrono::milliseconds(2000));
  EXPECT_TRUE(late.empty()) << "the retrying GET outlived the stop";
  EXPECT_TRUE(ended.load());
  if (!late.empty()) {
    clock.advance(std::chrono::seconds(60));  // lets the broken loop run out of budget
    (void)quit.stop_and_join(std::chrono::seconds(10));
  }
  // Read only after the thread has ended, so no further start can be missing from the count.
  std::istringstream lines(test_support::slurp(starts));
  int started = 0;
  for (std::string line; std::getline(lines, line);) ++started;
  EXPECT_EQ(started, 1) << "curl was started again after the stop";
}

TEST_F(HttpCall, ACallStoppedByTheCloseIsNoUnreachableServer) {
  std::stop_source stop;
  // Asked for before the call begins, so the call must notice it without starting a request.
  stop.request_stop();
  std::optional<HttpResult> r;
  // The token applies to the code run inside the lambda; the result is carried out through the
  // optional.
  fw::with_stop_token(stop.get_token(), [&] {
    r = http_call(app(), "GET", "/api/status?code=200", std::nullopt, {}, 5);
  });
  // The star matters: it tests the result itself, while the optional alone would only tell that
  // the call returned.
  ASSERT_FALSE(*r);
  EXPECT_EQ(r->error(), "the request was stopped: the shell is closing");
  // A close is not the server's fault, so neither the failure record nor the retry record may
  // appear.
  EXPECT_FALSE(last_record("host-http-failed")) << "logged as a failure of the server";
  EXPECT_FALSE(last_record("host-http-quiet-retry"));
  EXPECT_TRUE(server_.state().product().requests().empty()) << "the request went out";
}

TEST_F(HttpCall, WorkThatMayHaveBeenDoneIsNeverRepeated) {
  struct Case {
    std::string method;
    std::string target;
    std::uint16_t status;
  } cases[] = {
      {"POST", "/api/flaky?key=p&fail=1&code=502", 502},  // a gateway error after the POST went out
      {"GET", "/api/flaky?key=j&fail=1&code=500", 500},   // 500 and 503 are answers
      {"GET", "/api/status?code=502&type=json&body=%7B%22e%22%3A1%7D",
       502},  // a JSON 502 is the server's word
  };
  // Nobody moves this clock. A call that began a retry pause would hang in it, so the loop ending
  // at all shows that no pause was taken.
  fw::ManualClock clock;
  HttpDeps deps{.clock = &clock};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto r = http_call(app(), c.method, c.target,
                       c.method == "POST" ? std::optional<std::string>("{}") : std::nullopt, {}, 5,
                       deps);
    ASSERT_TRUE(r) << r.error();
    // The flaky targets fail once only, so a repeat would have brought a 200 in place of the
    // status expected here.
    EXPECT_EQ(r->status, c.status);
  }
  EXPECT_FALSE(last_record("host-http-quiet-retry"));
  env_.set("ZAV_COCKPIT_URL", "http://127.0.0.1:" + std::to_string(dead_port()));
  // A POST is not repeated even when the connection was never made, a case in which a GET would
  // be.
  auto post = http_call(app(), "POST", "/api/x", std::string("{}"), {}, 2, deps);
  ASSERT_FALSE(post);
  EXPECT_FALSE(last_record("host-http-quiet-retry"));
}

// The retry decides on what an outcome is, not on how its text reads: an
// error that only quotes the unreachable server's words is no outage.
TEST(QuietRetryRule, RetriesAnUnreachableServerAndAGatewaysOwnPageOnly) {
  const std::string unreachable_text = "cockpit server unreachable (curl exit 7)";
  struct Case {
    const char* name;
    HttpResult outcome;
    // For a 502 the body decides: an HTML page is retried, a JSON body is not. For 500 and 503 the
    // status alone rules the retry out in these cases.
    bool retry;
  } cases[] = {
      {"the server was not reached", fw::err(fw::ErrorKind::Unreachable, unreachable_text), true},
      {"another failure with the same words", fw::err(unreachable_text), false},
      {"another failure", fw::err("curl could not start on this machine: no curl"), false},
      {"a gateway's page", HttpAnswer{502, "<html>Bad Gateway</html>"}, true},
      {"a gateway timeout", HttpAnswer{504, ""}, true},
      {"an origin error page", HttpAnswer{530, "error 1033"}, true},
      {"the server's own JSON 502", HttpAnswer{502, R"({"e":1})"}, false},
      {"a 500 is an answer", HttpAnswer{500, "<html>oops</html>"}, false},
      {"a 503 is an answer", HttpAnswer{503, ""}, false},
      {"a sound answer", HttpAnswer{200, "{}"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(worth_retrying(c.outcome), c.retry);
  }
}

TEST_F(HttpCall, RetryOffMeansExactlyOneAttempt) {
  fw::ManualClock clock;
  HttpDeps deps{.clock = &clock};
  env_.set("ZAV_QUIETRETRY_OFF", "1");
  // Called without driving the clock, since a single attempt takes no pause; a second one would
  // have returned 200.
  auto r = http_call(app(), "GET", "/api/flaky?key=off&fail=1&code=502", std::nullopt, {}, 5, deps);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 502);
  // Only the exact value switches the retry off: with a blank in front it stays on, so this call
  // needs the driven clock.
  env_.set("ZAV_QUIETRETRY_OFF", " 1");
  auto again = with_driven_clock(clock, [&] {
    // A new key, so the server counts its one failure afresh.
    return http_call(app(), "GET", "/api/flaky?key=on&fail=1&code=502", std::nullopt, {}, 5, deps);
  });
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

TEST_F(HttpCall, AtMostSixteenCurlChildrenRunAtOnce) {
  auto wrapper = counting_curl();
  HttpDeps deps{.program = wrapper.string()};
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  threads.reserve(32);
  // Twice as many callers as there are slots, so half of them have to wait.
  for (int i = 0; i < 32; ++i)
    threads.emplace_back([&] {
      // Each answer takes 300 ms, long enough for the children to overlap and for the limit to be
      // felt.
      if (auto r = http_call_once(app(), "GET", "/api/slow?ms=300", std::nullopt, {}, 10, deps);
          r && r->status == 200)
        ++ok;
    });
  for (auto& t : threads) t.join();
  // The limit makes callers wait; it must not turn any of them away.
  EXPECT_EQ(ok.load(), 32);
  int most = max_counted();
  // Shows that calls really ran side by side; otherwise the upper bound would hold even if they
  // ran one after another.
  EXPECT_GT(most, 1);
  EXPECT_LE(most, kMaxCurlChildren);
}

// A carrier page that keeps as many slow calls going as there are slots
// holds only its share of them: another page's call starts at once, and the
// flood's calls are all served in turn.
TEST_F(HttpCall, APagesSlowCallsLeaveAnotherPageItsCurlSlot) {
  const fw::Share flood{"main/carrier_fg http://localhost:", false};
  const fw::Share other{"main/carrier_amer http://localhost:", false};
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  threads.reserve(kMaxCurlChildren);
  for (int i = 0; i < kMaxCurlChildren; ++i)
    threads.emplace_back([&] {
      // Set inside each thread, because the share has to be in force where the call is made.
      fw::ShareScope scope(flood);
      if (auto r = http_call_once(app(), "GET", "/api/slow?ms=1000", std::nullopt, {}, 20);
          r && r->status == 200)
        ++ok;
    });
  // The flood's first calls are in their slots by now.
  std::this_thread::sleep_for(300ms);
  const auto t0 = std::chrono::steady_clock::now();
  // The lambda ends the scope as soon as the call returns, so the rest of the test runs outside
  // that share.
  HttpResult r = [&] {
    fw::ShareScope scope(other);
    return http_call_once(app(), "GET", "/api/status?code=200&body=mine", std::nullopt, {}, 20);
  }();
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "mine");
  // The flood's calls last 1000 ms and began about 300 ms earlier, so its first slot comes free
  // some 700 ms from t0. An answer within 600 ms cannot have waited for one.
  EXPECT_LT(took, 600ms) << "the other page waited for the flood's slots";
  for (auto& t : threads) t.join();
  // Holding a page to its share delays its calls but drops none of them.
  EXPECT_EQ(ok.load(), kMaxCurlChildren) << "the flooding page was not served";
}

// The process's own search path pointed at an empty folder while it lives:
// the tools are found there, not through the test environment.
class NoCurlOnPath {
 public:
  explicit NoCurlOnPath(const fs::path& dir) {
    if (const char* p = std::getenv("PATH")) saved_ = p;
    fs::create_directories(dir / "no-tools");
    ::setenv("PATH", (dir / "no-tools").c_str(), 1);
  }
  // Done in the destructor so that the path also comes back when a failed ASSERT leaves the test
  // early.
  ~NoCurlOnPath() { ::setenv("PATH", saved_.c_str(), 1); }
  // A copy would put the path back a second time, perhaps while the original still needs it
  // changed.
  NoCurlOnPath(const NoCurlOnPath&) = delete;
  NoCurlOnPath& operator=(const NoCurlOnPath&) = delete;

 private:
  std::string saved_;
};

// The pages' plain read relay and the start-up probe, with the real curl.
class ServerRead : public CockpitLinkServerTest {
 protected:
  fw::Result<fw::Json> get(const std::string& path) { return command::server_get(pool_, path); }
  std::vector<fw::Json> requests_to_server() { return server_.state().product().requests(); }
  // Has to be called before the request; it sets the answer to a GET of exactly this path.
  void answer(const std::string& path, int status, std::string body) {
    server_.state().product().set_answer("GET", path, {.status = status, .body = std::move(body)});
  }
  // A member of the derived class, so it is destroyed before the server in the base fixture.
  fw::Runtime pool_;
};

TEST_F(ServerRead, ServerGetResolvesWithTheBodyWhateverTheStatusAndSendsNoCookie) {
  *state(app()).SESSION_COOKIE.lock() = "s3cret";
  const struct {
    const char* path;
    int status;
    std::string body;
  } cases[] = {{"/api/fields", 200, R"({"a":1})"},
               {"/api/confirmation-state", 404, "no such thing"},
               {"/api/find-doctor", 500, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    answer(c.path, c.status, c.body);
    auto got = get(c.path);
    ASSERT_TRUE(got) << got.error();
    // The body comes back as one JSON string and is not parsed: {"a":1} stays text, and an empty
    // body is an empty string, even with status 500.
    EXPECT_EQ(*got, fw::Json(c.body));
  }
  auto echo = get("/api/echo?q=1");
  ASSERT_TRUE(echo) << echo.error();
  // The echo is itself such a string, so it has to be parsed before its headers can be looked at.
  auto seen = fw::parse_json(echo->get<std::string>());
  ASSERT_TRUE(seen) << echo->dump();
  // A session cookie was set at the start of the test, so its absence shows that this relay leaves
  // it out.
  EXPECT_FALSE((*seen)["headers"].contains("cookie")) << seen->dump();
}

TEST_F(ServerRead, ServerGetRejectsAPathWithoutItsSlashTextThatIsNotUtf8AndAMissingClient) {
  auto relative = get("api/x");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "server_get needs a path that begins with \"/\"");
  EXPECT_TRUE(requests_to_server().empty()) << "nothing asked";

  // The byte E9 opens a three-byte character in UTF-8, but nothing follows it. It stands at index
  // 3, after c, a and f, which is the position the error names.
  answer("/api/fields", 200, "caf\xe9");
  auto latin1 = get("/api/fields");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error(), "the answer is not valid UTF-8 (at byte 3)");

  // Placed last because it holds until the end of the test and each read before it needs curl.
  NoCurlOnPath no_tools(dir_);
  auto no_curl = get("/api/fields");
  ASSERT_FALSE(no_curl);
  EXPECT_FALSE(no_curl.error().empty());
}

TEST_F(ServerRead, TheProbeCountsAnyAnswerAndNothingElse) {
  answer("/api/fields", 404, "no");
  // The probe takes a whole address, not a path, so the cases spell out host and port.
  const std::string base = "http://127.0.0.1:" + std::to_string(server_.port());
  const struct {
    const char* what;
    std::string address;
    bool answers;
  } cases[] = {
      {"a page", base + "/api/echo", true},
      {"an error status", base + "/api/fields", true},
      {"nobody listening", "http://127.0.0.1:" + std::to_string(dead_port()) + "/", false},
      {"an answer after its 2 s", base + "/moo/wfw_imagefetch.aspx?kind=stall&ms=3500", false},
  };
  // The stalled page would answer after 3500 ms, past the probe's 2 s, so it counts the same as
  // nobody listening.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(server_answers(c.address), c.answers);
  }
  NoCurlOnPath no_tools(dir_);
  // The same address answered in the first case, so only the missing curl can make the difference.
  EXPECT_FALSE(server_answers(base + "/api/echo")) << "no curl to run";
}

TEST(HttpText, JsonBodies) {
  // Blanks around the value are allowed, and a bare null counts as JSON just as an object does.
  EXPECT_TRUE(is_json_text(" {\"a\":1} "));
  EXPECT_TRUE(is_json_text("null"));
  // "{} x" begins with a whole value, so the check must read on to the end of the text and refuse
  // what is left over.
  for (const char* bad : {"", "  ", "Bad Gateway", "{} x", "{"})
    EXPECT_FALSE(is_json_text(bad)) << bad;
}

TEST(HttpText, SecretsGoOnlyOverTlsOrToThisMachine) {
  struct Case {
    const char* address;
    bool ok;
  } cases[] = {
      {"https://cockpit.example.test/api", true},
      {"http://127.0.0.1:3000/api", true},
      {"http://localhost:3000/", true},
      {"http://[::1]:8080/", true},
      {"http://cockpit.example.test/api", false},
      {"http://127.0.0.1.evil.test/", false},
      {"http://localhost.evil.test/", false},
      {"ftp://127.0.0.1/", false},
      {"http://127.1.2.3:3000/", false},
      {"http://LOCALHOST:3000/", true},
      {"not an address", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(secrets_may_go_to(c.address), c.ok)
        << c.address << " host " << base::url_host(c.address).value_or("-");
}

}  // namespace
}  // namespace cockpit_link
