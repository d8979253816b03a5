// The portal pages' background messages against the devserver with the real
// curl: per type the sound answer, an error status, a body that is not JSON
// and a server that cannot be reached; the checks on the sending page; the
// F&G upload gate; the job cache; the chain flags; the documents' hand-offs.
#include "cockpit_link/messages.h"
#include "cockpit_link/engine.h"
#include "cockpit_link/services.h"
#include "cockpit_link/state.h"
#include "cockpit_link_fixture.h"
#include "dock/hosts.h"
#include "dock/services.h"
#include "framework/headless/headless_app.h"
#include "support/base64.h"
#include "support/dock_internals.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace cockpit_link {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTransport = "<transport>";  // the client's error text

// The gate judges a sender by the webview's label and the page's address together. Building the
// caller by hand lets a test pair any label with any page, such as one carrier's tab showing
// another carrier's site.
fw::Caller page(const std::string& webview, const std::string& url) {
  fw::Caller c;
  c.window = "main";
  c.webview = webview;
  c.origin = fw::CallerOrigin::from_url(url, "zav");
  return c;
}
fw::Caller fg_page() { return page("carrier_fg", "https://portal.fg.test/quote"); }
const char* kCompanion = "carrier_fg:docroad";
// The id is in capitals here while the payloads carry abc-12. The upload gate lowers the page's id
// before comparing, so this page also covers that step.
const char* kUploadPage = "https://app.firelight.test/EGApp/EditWizardApplication?AppGuid=ABC-12";

// Each test has its own application, table, hosts file and server answers, so chain flags, a
// cached job or an added row cannot reach the next test. Messages go straight into the command
// with a made-up caller, and what leaves the process is read back from the server's list of
// requests.
class Messages : public CockpitLinkServerTest {
 protected:
  void SetUp() override {
    CockpitLinkServerTest::SetUp();
    const fs::path hosts = dir_ / "hosts.json";
    // The carriers' domains are invented ones, so a test can name look-alike hosts and sub-domains
    // without depending on the real table.
    test_support::write_text(hosts, R"({"fg_domain":"fg.test","firelight_domain":"firelight.test",
                                        "moo_domain":"moo.test","amer_agent_domain":"amer.test"})");
    env_.set(dock::kHostsFileVar, hosts.string());
    env_.set("ZAV_QUIETRETRY_OFF", "1");
    // With this variable set, loopback pages can count as carrier pages. A value left in the
    // developer's own environment would turn some of the expected refusals into answers.
    env_.unset("ZAV_FILL_TEST_URL");
    fw::AppSpec spec;
    spec.info = {"Zav Helmora Staging", "0.1.89", "com.orvanel.helmora.desktop.staging"};
    app_ = fw::HeadlessApp::create(spec);
  }
  // The application goes first because it may run on clock_. That clock is a member of this class
  // and app_ belongs to a base, so without the reset here the clock would be destroyed while the
  // application still pointed at it.
  void TearDown() override {
    app_.reset();
    CockpitLinkServerTest::TearDown();
  }

  // A failed command marks the test as failed and then yields a string that equals none of the
  // expected replies, so the caller can go on comparing instead of reading a value that is not
  // there.
  fw::Json send(const fw::Json& msg, const fw::Caller& caller) {
    auto r = command::bg_message(*app_, table_, caller, msg);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : fw::Json("command failed");
  }
  fw::Json send(const fw::Json& msg) { return send(msg, fg_page()); }

  void answer(const std::string& method, const std::string& path, int status, std::string body) {
    server_.state().product().set_answer(method, path, {.status = status, .body = std::move(body)});
  }
  // The address is read anew for each message, so this takes effect at once and stays in force
  // until the variable is set back to server_url().
  void unreachable() {
    env_.set("ZAV_COCKPIT_URL", "http://127.0.0.1:" + std::to_string(dead_port()) + "/");
  }

  // Matches on the path without its query, so a lookup for /api/find-doctor finds requests with
  // any parameters. The query itself is in the request's "target".
  std::vector<fw::Json> requests_to(const std::string& path) {
    std::vector<fw::Json> out;
    for (auto& r : server_.state().product().requests())
      if (r["path"] == path) out.push_back(r);
    return out;
  }

  // What an application made by a test may time on; it outlives the App.
  fw::ManualClock clock_;
  // A fresh table per test: the cockpit link's rows, no documents.
  BgTable table_ = own_bg_table();
};

// One row: a message, what the server answers (status 0: nobody listens)
// and the exact reply; kTransport stands for the client's error text.
struct Row {
  const char* name;
  fw::Json msg;
  const char* method;
  const char* path;
  int status;  // 0: the server cannot be reached; -1: its default answer
  // Used only when status is above 0. For 0 and -1 no answer is set, so the text is ignored.
  const char* body;
  fw::Json reply;
};

// The exact wording of a connection failure can vary, so the marker is swapped for the received
// text, but only if that text begins as the client's message does. With any other text the marker
// stays in place and the comparison fails.
fw::Json with_transport(const fw::Json& want, const fw::Json& got) {
  fw::Json w = want;
  for (const char* key : {"error", "reason"})
    if (w.contains(key) && w[key] == kTransport && got.contains(key) && got[key].is_string() &&
        got[key].get<std::string>().starts_with("cockpit server unreachable"))
      w[key] = got[key];
  return w;
}

class MessageTable : public Messages {
 protected:
  // Each row starts from a clean server and a working address, because the row before it may have
  // set an answer or pointed the link at a dead port. A row that reaches the server must cause
  // exactly one request, so a silent second attempt fails the row as well.
  void run(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.msg["type"]) + " / " + row.name);
      server_.state().product().reset();
      env_.set("ZAV_COCKPIT_URL", server_url());
      if (row.status == 0) unreachable();
      if (row.status > 0) answer(row.method, row.path, row.status, row.body);
      fw::Json got = send(row.msg);
      EXPECT_EQ(got, with_transport(row.reply, got));
      if (row.status != 0) {
        auto seen = requests_to(row.path);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0]["method"], row.method);
      }
    }
  }
};

const char* kHtml = "<html><body>Bad Gateway</body></html>";

// The relays differ in what they make of a bad status or an unreadable body, and the rows pin that
// down per type. A body that is not JSON becomes an empty object wherever the reply has a "data"
// part, so a page can read keys from it without a check of its own.
TEST_F(MessageTable, ServerRelays) {
  const fw::Json fail500 = {{"error", "server returned 500"}, {"ok", false}};
  const fw::Json transport = {{"error", kTransport}, {"ok", false}};
  const fw::Json empty_data = {{"data", fw::Json::object()}, {"ok", true}};
  std::vector<Row> rows;
  // The third value is the server's default body for the path. It is parsed for the expected
  // reply, since the row with status -1 lets the server answer by itself.
  for (auto [type, path, dflt] :
       {std::tuple{"zav-get-fields", "/api/fields", R"({"fields":{},"updatedAt":0})"},
        std::tuple{"zav-get-confirmation", "/api/confirmation-state", R"({"confirmed":false})"}}) {
    fw::Json msg = {{"type", type}};
    rows.push_back(
        {"sound", msg, "GET", path, -1, "", {{"data", *fw::parse_json(dflt)}, {"ok", true}}});
    rows.push_back({"500", msg, "GET", path, 500, R"({"fields":{}})", fail500});
    rows.push_back(
        {"404", msg, "GET", path, 404, "", {{"error", "server returned 404"}, {"ok", false}}});
    rows.push_back({"204 empty", msg, "GET", path, 204, "", empty_data});
    rows.push_back({"not JSON", msg, "GET", path, 200, kHtml, empty_data});
    rows.push_back({"unreachable", msg, "GET", path, 0, "", transport});
  }
  // The server's own error text wins over the general one: a 500 with {"error":"busy"} answers
  // "busy", while a 500 with an HTML page falls back to "server returned 500".
  fw::Json x = {{"type", "zav-extract-now"}, {"payload", {{"a", 1}}}};
  rows.push_back({"sound",
                  x,
                  "POST",
                  "/api/extract-fields",
                  200,
                  R"({"n":2})",
                  {{"data", {{"n", 2}}}, {"ok", true}}});
  rows.push_back({"500 with error",
                  x,
                  "POST",
                  "/api/extract-fields",
                  500,
                  R"({"error":"busy"})",
                  {{"error", "busy"}, {"ok", false}}});
  rows.push_back({"500 not JSON", x, "POST", "/api/extract-fields", 500, kHtml, fail500});
  rows.push_back({"unreachable", x, "POST", "/api/extract-fields", 0, "", transport});

  // A refused correction keeps its data: a 422 answers ok false together with the server's body,
  // so the page can tell why. No error text is added to it.
  fw::Json c = {{"type", "zav-correction"}, {"key", "dob"}, {"value", "1970-01-01"}};
  rows.push_back({"sound",
                  c,
                  "POST",
                  "/api/agent-correction",
                  -1,
                  "",
                  {{"data", {{"ok", true}}}, {"ok", true}}});
  rows.push_back({"422",
                  c,
                  "POST",
                  "/api/agent-correction",
                  422,
                  R"({"why":"locked"})",
                  {{"data", {{"why", "locked"}}}, {"ok", false}}});
  rows.push_back({"not JSON", c, "POST", "/api/agent-correction", 200, kHtml, empty_data});
  rows.push_back({"unreachable", c, "POST", "/api/agent-correction", 0, "", transport});

  // The doctor search ignores the status. A 500 with a JSON body is still ok true with that body
  // as data, and only a failed connection gives ok false.
  fw::Json d = {{"type", "zav-find-doctor"}, {"query", {{"first", "Ana"}}}};
  rows.push_back({"500 still data",
                  d,
                  "GET",
                  "/api/find-doctor",
                  500,
                  R"({"doctors":[1]})",
                  {{"data", {{"doctors", {1}}}}, {"ok", true}}});
  rows.push_back({"not JSON", d, "GET", "/api/find-doctor", 200, kHtml, empty_data});
  rows.push_back({"unreachable", d, "GET", "/api/find-doctor", 0, "", transport});

  // These three only tell whether the record was taken. The status decides alone, the server's
  // body is not passed on, and so an HTML page with status 200 counts as taken.
  for (auto [type, path] : {std::pair{"zav-walk-record", "/api/walk/record"},
                            std::pair{"zav-carrier-harvest", "/api/carrier-agent/harvest"},
                            std::pair{"zav-illustration-outcome", "/api/illustration-outcome"}}) {
    fw::Json msg = {{"type", type}, {"payload", {{"step", 3}}}};
    rows.push_back({"sound", msg, "POST", path, -1, "", {{"ok", true}}});
    rows.push_back({"401 not taken",
                    msg,
                    "POST",
                    path,
                    401,
                    "{}",
                    {{"error", "server returned 401"}, {"ok", false}}});
    rows.push_back({"500 not taken", msg, "POST", path, 500, kHtml, fail500});
    rows.push_back({"not JSON", msg, "POST", path, 200, kHtml, {{"ok", true}}});
    rows.push_back({"unreachable", msg, "POST", path, 0, "", transport});
  }
  run(rows);
}

TEST_F(MessageTable, StatusRescueCaptureAndUpload) {
  const fw::Json transport = {{"error", kTransport}, {"ok", false}};
  std::vector<Row> rows;
  fw::Json s = {{"type", "zav-status-report"}, {"payload", {{"screen", "quote"}}}};
  rows.push_back({"sound", s, "POST", "/api/pipeline/status", -1, "", {{"ok", true}}});
  rows.push_back({"500 not taken",
                  s,
                  "POST",
                  "/api/pipeline/status",
                  500,
                  "{}",
                  {{"error", "server returned 500"}, {"ok", false}}});
  rows.push_back({"not JSON", s, "POST", "/api/pipeline/status", 200, kHtml, {{"ok", true}}});
  rows.push_back({"unreachable", s, "POST", "/api/pipeline/status", 0, "", transport});

  // The rescue replies are the server's own object without a wrapper, whatever the status. A page
  // that is not JSON becomes {} with no "ok" in it. A failed connection is told under "reason"
  // here, where the other relays use "error".
  for (auto [type, path] : {std::pair{"zav-rescue-report", "/api/rescue/report"},
                            std::pair{"zav-rescue-plan", "/api/rescue"}}) {
    fw::Json msg = {{"type", type}, {"payload", {{"screenName", "s1"}}}};
    rows.push_back({"sound", msg, "POST", path, 200, R"({"plan":[1]})", {{"plan", {1}}}});
    rows.push_back({"500 passed on",
                    msg,
                    "POST",
                    path,
                    500,
                    R"({"ok":false,"why":"x"})",
                    {{"ok", false}, {"why", "x"}}});
    rows.push_back({"HTML page", msg, "POST", path, 502, kHtml, fw::Json::object()});
    rows.push_back(
        {"unreachable", msg, "POST", path, 0, "", {{"ok", false}, {"reason", kTransport}}});
  }

  // Both the status and the body's own "ok" count. A 200 without "ok" gains ok true, so {"id":7}
  // becomes {"id":7,"ok":true}. A 200 that says false is a refusal, and its reply has a fixed set
  // of keys, with null for what the server left out and a standard error text if it gave none.
  fw::Json a = {{"type", "zav-ais-capture"}, {"data", {{"name", "x"}}}};
  rows.push_back(
      {"sound", a, "POST", "/api/ais-capture", -1, "", {{"id", "capture-1"}, {"ok", true}}});
  rows.push_back({"200 without ok",
                  a,
                  "POST",
                  "/api/ais-capture",
                  200,
                  R"({"id":7})",
                  {{"id", 7}, {"ok", true}}});
  rows.push_back(
      {"200 ok false",
       a,
       "POST",
       "/api/ais-capture",
       200,
       R"({"ok":false,"error":"dup","copy":2})",
       {{"copy", 2}, {"error", "dup"}, {"ok", false}, {"reason", nullptr}, {"status", 200}}});
  rows.push_back({"422 not JSON",
                  a,
                  "POST",
                  "/api/ais-capture",
                  422,
                  kHtml,
                  {{"copy", nullptr},
                   {"error", "the capture door refused the record"},
                   {"ok", false},
                   {"reason", nullptr},
                   {"status", 422}}});
  rows.push_back({"unreachable", a, "POST", "/api/ais-capture", 0, "", transport});
  run(rows);
}

TEST_F(MessageTable, BeatsAndJobCheck) {
  const fw::Json transport = {{"error", kTransport}, {"ok", false}};
  std::vector<Row> rows;
  // Only a JSON true counts as focus. The text "true" does not, and neither a 500 nor an
  // unreadable body is an error for this beat: both answer ok true without focus.
  fw::Json g = {{"type", "zav-login-gate-beat"}};
  rows.push_back(
      {"sound", g, "GET", "/api/portal/focus/claim", -1, "", {{"focused", false}, {"ok", true}}});
  rows.push_back({"focus as text",
                  g,
                  "GET",
                  "/api/portal/focus/claim",
                  200,
                  R"({"focus":"true"})",
                  {{"focused", false}, {"ok", true}}});
  rows.push_back({"500 not JSON",
                  g,
                  "GET",
                  "/api/portal/focus/claim",
                  500,
                  kHtml,
                  {{"focused", false}, {"ok", true}}});
  rows.push_back({"unreachable", g, "GET", "/api/portal/focus/claim", 0, "", transport});

  // Unlike the login beat, this one turns a 401 into an error of its own. The start flag again has
  // to be a JSON true, so "yes" starts nothing.
  fw::Json f = {{"type", "zav-fill-start-beat"}};
  rows.push_back(
      {"sound", f, "GET", "/api/fill/start/claim", -1, "", {{"ok", true}, {"start", false}}});
  rows.push_back({"401",
                  f,
                  "GET",
                  "/api/fill/start/claim",
                  401,
                  "{}",
                  {{"error", "identity not verified"}, {"ok", false}}});
  rows.push_back({"start as text",
                  f,
                  "GET",
                  "/api/fill/start/claim",
                  200,
                  R"({"start":"yes"})",
                  {{"ok", true}, {"start", false}}});
  rows.push_back({"unreachable", f, "GET", "/api/fill/start/claim", 0, "", transport});
  run(rows);
}

// Fresh needs three things at once: a good status, an object, and a "fields" key in it. The key's
// value may be null. When one of them fails, latestFields is null, so a page cannot take an error
// body for client fields.
TEST_F(Messages, StatusProbeReadsFieldsFreshOnlyFromAnObjectWithFields) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    bool fresh;
  } cases[] = {
      {"object with fields", 200, R"({"fields":{"a":1},"at":5})", true},
      {"fields null", 200, R"({"fields":null})", true},
      {"not JSON", 200, kHtml, false},
      {"array", 200, "[1]", false},
      {"no fields", 200, R"({"x":1})", false},
      {"404 with fields", 404, R"({"fields":{}})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer("GET", "/api/fields", c.status, c.body);
    fw::Json got = send({{"type", "zav-get-status"}});
    EXPECT_EQ(got["ok"], true);
    EXPECT_EQ(got["fieldsFresh"], c.fresh);
    EXPECT_EQ(got["latestFields"], c.fresh ? *fw::parse_json(c.body) : fw::Json());
    EXPECT_EQ(got["seatLang"], "en");
    EXPECT_EQ(got["serverBase"], server_url());
    EXPECT_EQ(got["hostSessionCookie"], false);
  }
  // The probe still answers ok true when the server is gone, because it reports the link's state
  // and not the success of a request. The address is taken from the reply itself since the dead
  // port differs from run to run.
  unreachable();
  fw::Json down = send({{"type", "zav-get-status"}});
  EXPECT_EQ(down, (fw::Json{{"connected", false},
                            {"fieldsFresh", false},
                            {"hostSessionCookie", false},
                            {"latestFields", nullptr},
                            {"liveRelayConnected", false},
                            {"ok", true},
                            {"seatLang", ""},
                            {"serverBase", down["serverBase"]}}));
  // The language was "en" a moment ago and is empty now, so it is asked for each time and not
  // remembered from the last good answer.
  EXPECT_EQ(send({{"type", "zav-get-seat-lang"}}), (fw::Json{{"lang", ""}, {"ok", true}}));
}

// The language is matched exactly: "es" is passed on and "ES" comes back empty.
TEST_F(Messages, SeatLanguageAndTheStateAnswers) {
  server_.state().product().set_settings(R"({"settings":{"uiLanguage":"es"}})");
  EXPECT_EQ(send({{"type", "zav-get-seat-lang"}}), (fw::Json{{"lang", "es"}, {"ok", true}}));
  server_.state().product().set_settings(R"({"settings":{"uiLanguage":"ES"}})");
  EXPECT_EQ(send({{"type", "zav-get-seat-lang"}}), (fw::Json{{"lang", ""}, {"ok", true}}));

  *state(*app_).SESSION_COOKIE.lock() = "abc";
  // The address in the message is ignored. The reply names the server the link already uses, so a
  // page cannot send the link elsewhere.
  fw::Json server = send({{"type", "zav-set-server"}, {"server", "https://evil.test"}});
  EXPECT_EQ(server, (fw::Json{{"hostSessionCookie", true},
                              {"liveRelayConnected", false},
                              {"ok", true},
                              {"serverBase", server_url()}}));
  // A token offered by a page is not taken either: hasToken stays false. The cookie shows up only
  // as a yes or no.
  EXPECT_EQ(send({{"type", "zav-set-token"}, {"token", "t"}}),
            (fw::Json{{"hasToken", false}, {"hostSessionCookie", true}, {"ok", true}}));
  // The cookie's value never reaches a page.
  EXPECT_EQ(fw::dump_json(server).find("abc"), std::string::npos);
}

TEST_F(Messages, RelaysSendWhatThePartsName) {
  // Two exact names lead to the Mutual of Omaha maps. Everything else goes to the National Life
  // path: the four values in the loop, among them the same carrier in capitals and a number, and
  // the message with no carrier, five in all.
  send({{"type", "zav-get-maps"}, {"carrier", "moo"}});
  send({{"type", "zav-get-maps"}, {"carrier", "mutualofomaha"}});
  for (fw::Json other : {fw::Json("MOO"), fw::Json("Mutual of Omaha"), fw::Json("fg"), fw::Json(4)})
    send({{"type", "zav-get-maps"}, {"carrier", other}});
  send({{"type", "zav-get-maps"}});
  EXPECT_EQ(requests_to("/api/maps/mutualofomaha").size(), 2u);
  EXPECT_EQ(requests_to("/api/maps/nationallife").size(), 5u);

  // The page's payload is dropped and an empty object is posted in its place.
  send({{"type", "zav-extract-now"}, {"payload", {{"secret", 1}}}});
  EXPECT_EQ(requests_to("/api/extract-fields").at(0)["body"], "{}");

  // A value that is not text, such as 5, is sent as an empty string. The standard reason stands in
  // only when the message has none; an empty reason given by the page is kept as it is.
  send({{"type", "zav-correction"}, {"key", "k"}, {"value", 5}});
  send({{"type", "zav-correction"}, {"key", "k"}, {"value", "v"}, {"reason", ""}, {"uid", "u"}});
  auto corr = requests_to("/api/agent-correction");
  ASSERT_EQ(corr.size(), 2u);
  EXPECT_EQ(corr[0]["body"],
            R"({"key":"k","reason":"carrier window popup answer","uid":"","value":""})");
  EXPECT_EQ(corr[1]["body"], R"({"key":"k","reason":"","uid":"u","value":"v"})");

  // Empty parts are left out, so "last" does not appear in the first target. Spaces become %20 and
  // not a plus sign, and é is escaped as its two UTF-8 bytes. With no parts at all the question
  // mark remains.
  send({{"type", "zav-find-doctor"},
        {"query", {{"first", "Mary Ann"}, {"last", ""}, {"state", "TX"}}}});
  send({{"type", "zav-find-doctor"}});
  send({{"type", "zav-find-doctor"}, {"query", {{"city", "a+b&c/é"}}}});
  auto docs = requests_to("/api/find-doctor");
  ASSERT_EQ(docs.size(), 3u);
  EXPECT_EQ(docs[0]["target"], "/api/find-doctor?first=Mary%20Ann&state=TX");
  EXPECT_EQ(docs[1]["target"], "/api/find-doctor?");
  EXPECT_EQ(docs[2]["target"], "/api/find-doctor?city=a%2Bb%26c%2F%C3%A9");

  // A payload of null and no payload are different: the first is posted as null, the second as an
  // empty object.
  send({{"type", "zav-walk-record"}, {"payload", nullptr}});
  send({{"type", "zav-walk-record"}});
  auto walks = requests_to("/api/walk/record");
  ASSERT_EQ(walks.size(), 2u);
  EXPECT_EQ(walks[0]["body"], "null");
  EXPECT_EQ(walks[1]["body"], "{}");
}

// The server is down on purpose, so whatever these messages write to the log has to be written
// without a successful post.
TEST_F(Messages, LogsHoldKeysAndSizesNotClientData) {
  unreachable();
  send({{"type", "zav-illustration-outcome"}, {"payload", {{"client", "Jane Roe"}}}});
  send({{"type", "zav-status-report"}, {"payload", {{"client", "Jane Roe"}}}});
  send({{"type", "zav-find-doctor"}, {"query", {{"first", "Jane Roe"}}}});
  auto outcome = last_record("illustration-outcome");
  ASSERT_TRUE(outcome) << "written although the post failed";
  EXPECT_EQ(outcome->at("data")["keys"], fw::Json::array({"client"}));
  ASSERT_TRUE(last_record("status"));
  // The whole log is searched, not just the two records looked at above, because the doctor query
  // or an error text could carry the name as well.
  for (const auto& r : records())
    EXPECT_EQ(fw::dump_json(r).find("Jane"), std::string::npos) << fw::dump_json(r);
}

// Each case breaks the match between the tab and its page in one way: another carrier's tab, plain
// http, a host without a dot before the domain, a view that is no carrier tab, and loopback
// outside the fill-test mode.
TEST_F(Messages, AnotherCarriersPageOrNoCarrierPageIsRefused) {
  struct Case {
    const char* name;
    fw::Caller caller;
  } cases[] = {
      {"moo tab showing an F&G page", page("carrier_moo", "https://portal.fg.test/x")},
      {"F&G tab over plain http", page("carrier_fg", "http://portal.fg.test/x")},
      {"F&G tab on a look-alike host", page("carrier_fg", "https://evilfg.test/x")},
      {"the cockpit", page("cockpit", "https://portal.fg.test/x")},
      {"loopback outside the fill test", page("carrier_fg", "http://127.0.0.1/x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* type : {"zav-get-fields", "zav-get-status", "zav-correction",
                             "zav-ais-capture", "zav-walk-record"}) {
      fw::Json got = send({{"type", type}, {"data", fw::Json::object()}}, c.caller);
      EXPECT_EQ(got,
                (fw::Json{{"error", "this message is answered only to the carrier's own pages"},
                          {"ok", false}}))
          << type;
    }
  }
  // An empty list of requests shows that the gate stands before the network and not just before
  // the reply.
  EXPECT_TRUE(server_.state().product().requests().empty());
  ASSERT_TRUE(last_record("bg-message-refused"));
  // The carrier's own page, a tab of it and its vendor's site are answered.
  EXPECT_EQ(send({{"type", "zav-get-fields"}},
                 page("carrier_moo:winflex", "https://www.moo.test/"))["ok"],
            true);
  EXPECT_EQ(
      send({{"type", "zav-get-fields"}}, page("carrier_fg", "https://x.firelight.test/"))["ok"],
      true);
  // Loopback pages count only in the fill-test mode, and only as a carrier host.
  env_.set("ZAV_FILL_TEST_URL", "http://127.0.0.1/fill");
  // The table now puts F&G on loopback, so the same page passes for the F&G tab. For the moo tab
  // it is still refused, since moo's host is elsewhere: the mode relaxes the scheme and not the
  // match with the carrier.
  test_support::write_text(dir_ / "loopback.json", R"({"fg_domain":"127.0.0.1"})");
  env_.set(dock::kHostsFileVar, (dir_ / "loopback.json").string());
  EXPECT_EQ(send({{"type", "zav-get-fields"}}, page("carrier_fg", "http://127.0.0.1/x"))["ok"],
            true);
  EXPECT_EQ(send({{"type", "zav-get-fields"}}, page("carrier_moo", "http://127.0.0.1/x"))["ok"],
            false);
}

// No row answers a caller that is no dock tab, the rows without a carrier
// gate included: a carrier page the agent followed a link to in the
// cockpit's view learns nothing of the link and moves no chain flag.
TEST_F(Messages, EveryTypeIsRefusedToACallerThatIsNoDockTab) {
  // This payload is one the upload accepts from the right page in the right tab, so a refusal
  // below comes from the caller and not from the message.
  const fw::Json upload_payload = {{"operation", "claim"}, {"activityId", "abc-12"}};
  const fw::Json refused = {{"error", "this message is answered only to the carrier's own pages"},
                            {"ok", false}};
  struct Case {
    const char* name;
    fw::Caller caller;
  } cases[] = {
      {"a carrier page in the cockpit view", page("cockpit", "https://portal.fg.test/x")},
      {"the F&G vendor page in the cockpit view", page("cockpit", kUploadPage)},
      {"a view whose label names no carrier", page("rogue_fg", "https://portal.fg.test/x")},
      {"a carrier label without a carrier", page("carrier_", "https://portal.fg.test/x")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The types come from the table itself, so a row added to the link's own table is covered here
    // without a change to the test.
    for (const auto& row : table_.rows()) {
      SCOPED_TRACE(row.type);
      fw::Json msg = {{"type", row.type}, {"payload", upload_payload}};
      fw::Json got = send(msg, c.caller);
      // The upload row has a refusal of its own for a wrong page. When the address is the right
      // one but the view is the cockpit, that check passes and the general rule for dock tabs
      // refuses instead, which is why the second case expects the common text.
      if (row.type == "zav-fg-illustration-upload" && c.caller.origin.url != kUploadPage)
        EXPECT_EQ(got,
                  (fw::Json{{"error", "F&G activity identity is not verified."}, {"ok", false}}));
      else
        EXPECT_EQ(got, refused);
    }
  }
  EXPECT_TRUE(server_.state().product().requests().empty());
  // Nothing a refused chain message did is seen by the carrier's own page.
  for (const char* t : {"zav-chain-fill-peek", "zav-chain-ill-peek"})
    EXPECT_EQ(send({{"type", t}})["chain"], false) << t;
  // A check consumes its flag, so the order matters: the carrier sets it, the cockpit's check is
  // refused, and the carrier's own check has to find it still set.
  EXPECT_EQ(send({{"type", "zav-chain-fill"}}), (fw::Json{{"ok", true}}));
  EXPECT_EQ(send({{"type", "zav-chain-fill-check"}}, page("cockpit", "https://portal.fg.test/x")),
            refused);
  EXPECT_EQ(send({{"type", "zav-chain-fill-check"}})["chain"], true)
      << "a refused check consumed the carrier's flag";
}

// Types are compared as exact text, with no trimming and no change of case. A message that is no
// object, or whose type is not a string, is treated like an unknown type. The last two look like
// chain types, but the eapp flag is checked by zav-chain-check and has no peek.
TEST_F(Messages, UnknownTypesAnswerNull) {
  for (const fw::Json& msg :
       {fw::Json{{"x", 1}}, fw::Json{{"type", 3}}, fw::Json{{"type", ""}}, fw::Json("zav-get-maps"),
        fw::Json{{"type", "ZAV-GET-MAPS"}}, fw::Json{{"type", " zav-get-maps"}},
        fw::Json{{"type", "zav-get-mapsx"}}, fw::Json{{"type", "zav-chain-eapp-check"}},
        fw::Json{{"type", "zav-chain-eapp-peek"}}}) {
    SCOPED_TRACE(fw::dump_json(msg));
    EXPECT_TRUE(send(msg).is_null());
  }
  EXPECT_TRUE(server_.state().product().requests().empty());
}

// The carrier named in the message is ignored. The tab carrier_moo:winflex belongs to moo, so the
// claim goes out for moo although the page said fg.
TEST_F(Messages, SenderCarrierComesFromTheWebviewLabel) {
  send({{"type", "zav-fill-start-beat"}, {"carrier", "fg"}},
       page("carrier_moo:winflex", "https://a.moo.test/"));
  auto claims = requests_to("/api/fill/start/claim");
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0]["target"], "/api/fill/start/claim?carrier=moo");
}

TEST_F(Messages, FillStartUnidentifiedIsLoggedOncePerTenMinutes) {
  answer("GET", "/api/fill/start/claim", 401, "{}");
  send({{"type", "zav-fill-start-beat"}});
  send({{"type", "zav-fill-start-beat"}});
  int written = 0;
  // Two refused beats are sent and one record is expected. Its data tells who asked and which
  // status came back.
  for (const auto& r : records())
    if (r["kind"] == "fill-start-unidentified") {
      ++written;
      EXPECT_EQ(r["data"], (fw::Json{{"asked_as", "fg"}, {"code", 401}, {"dock", "fg"}}));
    }
  EXPECT_EQ(written, 1);
}

// A claim is taken on the calling thread, but the pop is a step queued for the main thread, so the
// dock changes only once the queue is pumped. The rule for the front protects an application in
// progress: another carrier is popped only if the front is hidden or idle, while the front itself
// may be popped at any time.
TEST_F(Messages, FillStartClaimPopsTheNamedCarrierUnlessTheFrontIsBusy) {
  // The front is busy when it is shown and one of its tabs is on the eApp.
  test_support::write_text(dir_ / "hosts.json", R"({"fg_domain":"fg.test","moo_domain":"moo.test",
                                                    "eapp_vendor_domain":"eapp.test"})");
  struct Case {
    const char* name;
    const char* server_named;
    bool visible, in_flight;
    std::string popped;  // "" when the front is kept
  } cases[] = {
      {"the front itself, busy", "fg", true, true, "fg"},
      {"another, the front busy", "moo", true, true, ""},
      {"another, the dock hidden", "moo", false, true, "moo"},
      {"another, the front idle", "moo", true, false, "moo"},
      {"no carrier of ours: the front", "xyz", true, true, "fg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // A fresh dock per case makes pop_seq start from 0, so 1 means popped in this case. The lock
      // ends with the block, before the message and the queued step that work on the same dock.
      auto d = dock::state(*app_).DOCK.lock();
      *d = dock::Dock{};
      d->active = "fg";
      d->visible = c.visible;
      if (c.in_flight) d->urls["fg"] = "https://app.eapp.test/EGApp/Edit";
    }
    auto kept_records = [&] {
      std::vector<fw::Json> out;
      for (auto& r : records())
        if (r.value("kind", "") == "fill-start-kept-front") out.push_back(r);
      return out;
    };
    // The log keeps growing over the cases, so the number of records before and after is compared.
    // Only the case that keeps the front may add one.
    const std::size_t kept_before = kept_records().size();
    answer("GET", "/api/fill/start/claim", 200,
           fw::Json{{"start", true}, {"carrier", c.server_named}}.dump());
    // The page is told to start in every case, also when the front is kept. The reply reports the
    // claim and says nothing about which carrier comes to the front.
    EXPECT_EQ(send({{"type", "zav-fill-start-beat"}}), (fw::Json{{"ok", true}, {"start", true}}));
    ASSERT_GE(app_->queued(), 1u) << "the step waits for the main thread";
    app_->pump();
    auto d = dock::state(*app_).DOCK.lock();
    const auto kept = kept_records();
    if (c.popped.empty()) {
      ASSERT_EQ(kept.size(), kept_before + 1);
      EXPECT_EQ(kept.back()["data"], (fw::Json{{"target", c.server_named}, {"front", "fg"}}));
      EXPECT_EQ(d->active, "fg");
      EXPECT_EQ(d->pop_seq, 0u) << "the front is not popped over";
    } else {
      EXPECT_EQ(kept.size(), kept_before);
      EXPECT_EQ(d->active, c.popped);
      EXPECT_EQ(d->pop_id, c.popped);
      EXPECT_EQ(d->pop_seq, 1u);
    }
  }
}

TEST_F(Messages, JobCheckKeepsTheLastJobThroughOutages) {
  // An answer in JSON counts as the server's word whatever its status, so the job in this 500 is
  // taken and stored.
  answer("GET", "/api/orchestrate/job", 500, R"({"job":{"id":"j1"}})");
  EXPECT_EQ(send({{"type", "zav-ill-job-check"}}),
            (fw::Json{{"job", {{"id", "j1"}}}, {"ok", true}}));
  // A proxy's page in a short outage is no answer of the server's.
  answer("GET", "/api/orchestrate/job", 502, kHtml);
  EXPECT_EQ(send({{"type", "zav-ill-job-check"}}),
            (fw::Json{{"job", {{"id", "j1"}}}, {"ok", true}}));
  env_.set("ZAV_COCKPIT_URL", "http://127.0.0.1:" + std::to_string(dead_port()) + "/");
  EXPECT_EQ(send({{"type", "zav-ill-job-check"}}),
            (fw::Json{{"job", {{"id", "j1"}}}, {"ok", true}}));
  env_.set("ZAV_COCKPIT_URL", server_url());
  // An answer without a job replaces the stored one with null. The outage that follows therefore
  // yields null and does not bring j1 back.
  answer("GET", "/api/orchestrate/job", 200, "{}");
  EXPECT_EQ(send({{"type", "zav-ill-job-check"}}), (fw::Json{{"job", nullptr}, {"ok", true}}));
  unreachable();
  EXPECT_EQ(send({{"type", "zav-ill-job-check"}}), (fw::Json{{"job", nullptr}, {"ok", true}}));
  env_.set("ZAV_COCKPIT_URL", server_url());
  // The job is passed on as it came, so false stays false and is not turned into null.
  answer("GET", "/api/orchestrate/job", 200, R"({"job":false})");
  EXPECT_EQ(send({{"type", "zav-ill-job-check"}}), (fw::Json{{"job", false}, {"ok", true}}));
}

// The page must be https on the app host of the vendor's domain, with the exact two-part path and
// a parameter spelled AppGuid. Case is ignored in the path and in the page's id, but not in the
// parameter's name. The activity id has to be lower case already: ABC-12 fails even against a page
// that shows ABC-12. Two empty ids are equal and still refused.
TEST_F(Messages, UploadGateChecksTheSendingPageNatively) {
  const fw::Json good_payload = {{"operation", "claim"}, {"activityId", "abc-12"}};
  struct Case {
    const char* name;
    std::string url;
    fw::Json payload;
    bool allowed;
  } cases[] = {
      {"lower-case path, trailing slash, capital guid",
       "https://app.firelight.test/egapp/editwizardapplication/?AppGuid=ABC-12", good_payload,
       true},
      {"plain http", "http://app.firelight.test/EGApp/EditWizardApplication?AppGuid=abc-12",
       good_payload, false},
      {"parent domain", "https://firelight.test/EGApp/EditWizardApplication?AppGuid=abc-12",
       good_payload, false},
      {"other sub-domain", "https://www.firelight.test/EGApp/EditWizardApplication?AppGuid=abc-12",
       good_payload, false},
      {"extra segment", "https://app.firelight.test/EGApp/EditWizardApplication/x?AppGuid=abc-12",
       good_payload, false},
      {"query name lower", "https://app.firelight.test/EGApp/EditWizardApplication?appguid=abc-12",
       good_payload, false},
      {"query name upper", "https://app.firelight.test/EGApp/EditWizardApplication?APPGUID=abc-12",
       good_payload, false},
      {"capital activity id",
       kUploadPage,
       {{"operation", "claim"}, {"activityId", "ABC-12"}},
       false},
      {"empty ids",
       "https://app.firelight.test/EGApp/EditWizardApplication?AppGuid=",
       {{"operation", "claim"}, {"activityId", ""}},
       false},
      {"Begin", kUploadPage, {{"operation", "Begin"}, {"activityId", "abc-12"}}, false},
      {"unknown operation",
       kUploadPage,
       {{"operation", "submit"}, {"activityId", "abc-12"}},
       false},
      {"no payload", kUploadPage, nullptr, false},
      {"slashes only", "https://app.firelight.test//?AppGuid=abc-12", good_payload, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fw::Json msg = {{"type", "zav-fg-illustration-upload"}};
    // Here null means a message without the key, not a payload of null.
    if (!c.payload.is_null()) msg["payload"] = c.payload;
    // The check is tried alone first and then through the command, so a gate that is right but not
    // wired to its row fails in the second half.
    EXPECT_EQ(messages::fg_upload_sender_allowed(c.url, msg), c.allowed);
    server_.state().product().reset();
    fw::Json got = send(msg, page("carrier_fg", c.url));
    if (c.allowed) {
      EXPECT_EQ(got, (fw::Json{{"ok", true}}));
    } else {
      EXPECT_EQ(got,
                (fw::Json{{"error", "F&G activity identity is not verified."}, {"ok", false}}));
      EXPECT_TRUE(server_.state().product().requests().empty());
    }
  }
}

TEST_F(MessageTable, Upload) {
  // The table sends from the F&G portal page: the upload needs its FireLight page.
  fw::Json msg = {{"type", "zav-fg-illustration-upload"},
                  {"payload", {{"operation", "result"}, {"activityId", "abc-12"}}}};
  const char* path = "/api/carrier-submit/fg-illustration";
  struct Case {
    const char* name;
    int status;
    const char* body;
    fw::Json reply;
  } cases[] = {
      {"sound", -1, "", {{"ok", true}}},
      {"403 claiming ok", 403, R"({"ok":true,"x":1})", {{"ok", false}, {"x", 1}}},
      {"500 null", 500, "null", {{"ok", false}}},
      {"500 list", 500, "[1]", {{"ok", false}}},
      {"200 not JSON", 200, kHtml, fw::Json::object()},
      {"unreachable",
       0,
       "",
       {{"error", "The upload response could not be confirmed."}, {"ok", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.state().product().reset();
    env_.set("ZAV_COCKPIT_URL", server_url());
    if (c.status == 0) unreachable();
    if (c.status > 0) answer("POST", path, c.status, c.body);
    EXPECT_EQ(send(msg, page("carrier_fg", kUploadPage)), c.reply);
  }
}

// The picture is taken of the tab that sent the message, extra tabs included, so the label has to
// arrive with its suffix and not as plain carrier_fg.
TEST_F(Messages, RescuePlanPicturesTheSendersTab) {
  std::string asked_label;
  DocumentHandoffs docs;
  docs.snapshot_tab = [&](fw::App&, const std::string& label,
                          bool jpeg) -> fw::Result<std::string> {
    asked_label = label;
    EXPECT_TRUE(jpeg);
    return std::string("\xff\xd8jpeg");
  };
  table_.docs = docs;
  send({{"type", "zav-rescue-plan"}, {"payload", {{"screenName", "s9"}}}},
       page("carrier_fg:doc", "https://a.fg.test/"));
  EXPECT_EQ(asked_label, "carrier_fg:doc");
  auto posted = fw::parse_json(requests_to("/api/rescue").at(0)["body"].get<std::string>());
  ASSERT_TRUE(posted);
  EXPECT_EQ((*posted)["screenshot_b64"], test_support::base64("\xff\xd8jpeg"));
  EXPECT_TRUE((*posted)["screenshot_error"].is_null());
  // Six bytes are the two marker bytes and the four letters of "jpeg". The log holds the size and
  // not the picture.
  EXPECT_EQ(last_record("rescue-plan")->at("data"),
            (fw::Json{{"screen", "s9"}, {"screenshot_bytes", 6}, {"screenshot_error", nullptr}}));

  // A failed picture does not stop the request. The plan is asked for with a null picture and a
  // longer error text, while the log keeps the short cause alone.
  docs.snapshot_tab = [](fw::App&, const std::string&, bool) -> fw::Result<std::string> {
    return fw::err("no carrier webview");
  };
  table_.docs = docs;
  server_.state().product().reset();
  send({{"type", "zav-rescue-plan"}});
  posted = fw::parse_json(requests_to("/api/rescue").at(0)["body"].get<std::string>());
  EXPECT_TRUE((*posted)["screenshot_b64"].is_null());
  EXPECT_EQ((*posted)["screenshot_error"],
            "desktop webview snapshot failed: no carrier webview (structure-only rescue)");
  EXPECT_EQ(last_record("rescue-plan")->at("data")["screenshot_error"], "no carrier webview");

  // The picture's fields can only be added to an object. A list is posted exactly as it came.
  server_.state().product().reset();
  send({{"type", "zav-rescue-plan"}, {"payload", {1, 2}}});
  EXPECT_EQ(requests_to("/api/rescue").at(0)["body"], "[1,2]");
}

TEST_F(Messages, StatusReportHandsThePayloadToTheDocuments) {
  std::vector<fw::Json> stamped, shot;
  DocumentHandoffs docs;
  // Both hand-offs just collect what they are given, so the test can tell how often each was
  // called and with which payload.
  docs.note_esign_status = [&](fw::App&, const fw::Json& p) { stamped.push_back(p); };
  docs.maybe_shot_on_status = [&](fw::App&, const fw::Json& p) { shot.push_back(p); };
  table_.docs = docs;
  unreachable();
  fw::Json got = send({{"type", "zav-status-report"}, {"payload", {{"esign", "running"}}}});
  EXPECT_EQ(got["ok"], false);
  ASSERT_EQ(stamped.size(), 1u) << "the stamp is kept before the post, whatever its outcome";
  EXPECT_EQ(stamped[0], (fw::Json{{"esign", "running"}}));
  EXPECT_EQ(shot.size(), 1u);
  // A report without a payload still reaches the hand-offs, as an empty object and not as null.
  send({{"type", "zav-status-report"}});
  EXPECT_EQ(stamped.at(1), fw::Json::object());
}

// A peek leaves the flag standing and a check takes it: after the set, two peeks answer true, the
// first check answers true, and then both check and peek answer false. The three flags are
// independent, so taking eapp leaves ill set.
TEST_F(Messages, ChainFlags) {
  auto chain = [&](const char* type) { return send({{"type", type}}); };
  for (const char* t : {"zav-chain-fill-check", "zav-chain-check", "zav-chain-ill-check",
                        "zav-chain-fill-peek", "zav-chain-ill-peek"})
    EXPECT_EQ(chain(t), (fw::Json{{"chain", false}, {"ok", true}})) << t;
  EXPECT_EQ(chain("zav-chain-fill"), (fw::Json{{"ok", true}}));
  EXPECT_EQ(chain("zav-chain-fill-peek")["chain"], true);
  EXPECT_EQ(chain("zav-chain-fill-peek")["chain"], true);
  EXPECT_EQ(chain("zav-chain-check")["chain"], false) << "the check without a flag word is eapp's";
  EXPECT_EQ(chain("zav-chain-fill-check")["chain"], true);
  EXPECT_EQ(chain("zav-chain-fill-check")["chain"], false);
  EXPECT_EQ(chain("zav-chain-fill-peek")["chain"], false);
  chain("zav-chain-eapp");
  chain("zav-chain-ill");
  EXPECT_EQ(chain("zav-chain-check")["chain"], true);
  EXPECT_EQ(chain("zav-chain-ill-check")["chain"], true);
  EXPECT_EQ(chain("zav-chain-ill-peek")["chain"], false);
}

TEST_F(Messages, ChainFlagsAndTheJobCacheHoldWhileWholeSecondsStayBelowTheirLimit) {
  fw::AppSpec spec;
  spec.info = app_->info();
  // The application is replaced by one on a driven clock, so ten and fifteen minutes pass without
  // waiting. It needs no other setup, because the hosts file and the server's address come from
  // the environment.
  spec.clock = &clock_;
  app_ = fw::HeadlessApp::create(spec);
  fw::ManualClock& clock = clock_;
  auto chain = [&](const char* type) { return send({{"type", type}})["chain"]; };
  // A flag set is fresh up to 599.999 s later, and no longer at 600 s.
  for (const char* flag : {"fill", "ill"}) {
    SCOPED_TRACE(flag);
    // The flag is read by peek, because a check at 599.999 s would consume it and make the second
    // reading false for the wrong reason.
    const std::string set = std::string("zav-chain-") + flag, peek = set + "-peek";
    send({{"type", set}});
    clock.advance(599'999ms);
    EXPECT_EQ(chain(peek.c_str()), true);
    clock.advance(1ms);
    EXPECT_EQ(chain(peek.c_str()), false);
  }
  // The 401 record: once while its flag is fresh, again once it is not.
  answer("GET", "/api/fill/start/claim", 401, "{}");
  auto unidentified = [&] {
    int n = 0;
    for (const auto& r : records()) n += r["kind"] == "fill-start-unidentified";
    return n;
  };
  send({{"type", "zav-fill-start-beat"}});
  // Ages are cut to whole seconds, so 599.999 s counts as 599 and is below 600. The silent beat
  // here must not renew the flag: if it did, the beat one millisecond later would be silent too.
  clock.advance(599'999ms);
  send({{"type", "zav-fill-start-beat"}});
  EXPECT_EQ(unidentified(), 1);
  clock.advance(1ms);
  send({{"type", "zav-fill-start-beat"}});
  EXPECT_EQ(unidentified(), 2);

  // A job stored is served through an outage up to 899.999 s after it was
  // stored, then no longer; a later answer of the server stores anew.
  answer("GET", "/api/orchestrate/job", 200, R"({"job":{"id":"j1"}})");
  EXPECT_EQ(send({{"type", "zav-ill-job-check"}})["job"], (fw::Json{{"id", "j1"}}));
  answer("GET", "/api/orchestrate/job", 503, kHtml);
  // Serving the stored job does not renew it. It is given out at 899.999 s, and one millisecond
  // later it is gone, counted from when the server's answer was stored.
  clock.advance(899'999ms);
  EXPECT_EQ(send({{"type", "zav-ill-job-check"}})["job"], (fw::Json{{"id", "j1"}}));
  clock.advance(1ms);
  EXPECT_EQ(send({{"type", "zav-ill-job-check"}})["job"], fw::Json());
  answer("GET", "/api/orchestrate/job", 200, R"({"job":{"id":"j2"}})");
  EXPECT_EQ(send({{"type", "zav-ill-job-check"}})["job"], (fw::Json{{"id", "j2"}}));
  answer("GET", "/api/orchestrate/job", 503, kHtml);
  EXPECT_EQ(send({{"type", "zav-ill-job-check"}})["job"], (fw::Json{{"id", "j2"}}));
}

// The one gate, per rule: the carrier's own hosts at a dot boundary, the
// vendor's pages for the carriers that open them, https only but for
// loopback in the fill-test mode, never the cockpit or local content.
TEST_F(Messages, OneGateDecidesEveryRule) {
  const fs::path hosts = dir_ / "gate-hosts.json";
  test_support::write_text(hosts, R"({"fg_domain":"fg.test","firelight_domain":"firelight.test",
                                      "moo_domain":"moo.test","amer_agent_domain":"amer.test",
                                      "eapp_vendor_domain":"vendor.test","winflex_domain":"winflex.test"})");
  env_.set(dock::kHostsFileVar, hosts.string());
  // The rule without conditions still asks for a dock tab, which is why the cockpit and the rogue
  // label fail all four columns. It does not look at the page, so even a look-alike host passes
  // it.
  const SenderRule anyone{};
  const SenderRule any_carrier{.carrier_page = true};
  // The companion is a tab of the F&G portal on an F&G page and would pass on both counts. It is
  // shut out by its label alone, so it passes for any carrier and fails here.
  const SenderRule fg_only{.carrier_page = true, .carrier = "fg", .never_webview = kCompanion};
  const SenderRule moo_only{.carrier_page = true, .carrier = "moo"};
  struct Case {
    const char* name;
    const char* webview;
    const char* url;
    bool anyone, any_carrier, fg_only, moo_only;
  };
  constexpr bool Y = true, N = false;
  const Case cases[] = {
      {"the carrier's own origin", "carrier_fg", "https://fg.test/", Y, Y, Y, N},
      {"a sub-domain", "carrier_fg", "https://portal.fg.test/x", Y, Y, Y, N},
      {"a tab of the portal", "carrier_fg:doc", "https://portal.fg.test/x", Y, Y, Y, N},
      {"no dot boundary", "carrier_fg", "https://evilfg.test/", Y, N, N, N},
      {"a look-alike host", "carrier_fg", "https://fg.test.evil.test/", Y, N, N, N},
      {"plain http", "carrier_fg", "http://portal.fg.test/", Y, N, N, N},
      {"another carrier's page", "carrier_moo", "https://portal.fg.test/", Y, N, N, N},
      {"the vendor for F&G", "carrier_fg", "https://www.vendor.test/", Y, Y, Y, N},
      {"the vendor for moo", "carrier_moo", "https://www.vendor.test/", Y, Y, N, Y},
      {"the vendor for Americo", "carrier_amer", "https://www.vendor.test/", Y, N, N, N},
      {"WinFlex for moo", "carrier_moo:winflex", "https://a.winflex.test/", Y, Y, N, Y},
      {"the companion", kCompanion, "https://portal.fg.test/", Y, Y, N, N},
      {"the cockpit", "cockpit", "https://portal.fg.test/", N, N, N, N},
      {"a label that names no carrier", "rogue_fg", "https://portal.fg.test/", N, N, N, N},
      {"local content", "carrier_fg", "zav://localhost/index.html", Y, N, N, N},
      {"loopback outside the fill test", "carrier_fg", "http://127.0.0.1/x", Y, N, N, N},
  };
  // The sender's id is worked out from the label, as the command has to do, and not from the page.
  // The page is then measured against that carrier's hosts.
  auto check = [&](const Case& c) {
    SCOPED_TRACE(c.name);
    const fw::Caller caller = page(c.webview, c.url);
    const std::string sender = dock::dock_id_for_label(c.webview, "");
    EXPECT_EQ(sender_passes(caller, sender, anyone), c.anyone);
    EXPECT_EQ(sender_passes(caller, sender, any_carrier), c.any_carrier);
    EXPECT_EQ(sender_passes(caller, sender, fg_only), c.fg_only);
    EXPECT_EQ(sender_passes(caller, sender, moo_only), c.moo_only);
  };
  for (const auto& c : cases) check(c);

  // In the fill-test mode loopback stands for a carrier's host that the
  // table puts there, over http; 127.x beyond 127.0.0.1 is no loopback host.
  env_.set("ZAV_FILL_TEST_URL", "http://127.0.0.1/fill");
  test_support::write_text(dir_ / "loopback.json",
                           R"({"fg_domain":"127.0.0.1","moo_domain":"127.1.2.3"})");
  env_.set(dock::kHostsFileVar, (dir_ / "loopback.json").string());
  const Case loopback[] = {
      {"loopback in the fill test", "carrier_fg", "http://127.0.0.1:3000/x", Y, Y, Y, N},
      {"loopback for another carrier", "carrier_moo", "http://127.0.0.1/x", Y, N, N, N},
      {"127.x in the fill test", "carrier_moo", "http://127.1.2.3/x", Y, N, N, N},
  };
  for (const auto& c : loopback) check(c);
}

// A type reaches the handler of the row that a subsystem added, under that
// row's rule and refusal; a type without a row answers null.
TEST_F(Messages, AddedRowsAreReachedThroughTheOneTable) {
  std::vector<std::string> seen;
  const SenderRule fg_only{.carrier_page = true, .carrier = "fg"};
  // The handler notes type, webview and carrier, so the list at the end shows both what reached it
  // and whom it was told the sender was.
  auto handler = [&](const BgMessage& m) {
    seen.push_back(m.msg["type"].get<std::string>() + "@" + m.caller.webview + "/" + m.sender);
    return fw::Json{{"ok", true}, {"state", "idle"}};
  };
  auto refuse = [](const BgMessage&) { return fw::Json{{"error", "not yours"}, {"ok", false}}; };
  EXPECT_TRUE(table_.add({"zav-fg-docroad-status", handler, fg_only, refuse}));
  EXPECT_TRUE(table_.add({"zav-illustration-pdf", handler, {.carrier_page = true}, {}}));
  // A refused add leaves the first row as it was. The moo tab is still turned away below, which
  // the open rule offered here would have allowed.
  EXPECT_FALSE(table_.add({"zav-fg-docroad-status", handler, {}, {}})) << "a type has one row";
  EXPECT_FALSE(table_.add({"zav-fg-signed-status", nullptr, {}, {}})) << "a row has a handler";

  const fw::Json idle = {{"ok", true}, {"state", "idle"}};
  EXPECT_EQ(send({{"type", "zav-fg-docroad-status"}}), idle);
  EXPECT_EQ(send({{"type", "zav-fg-docroad-status"}}, page("carrier_moo", "https://www.moo.test/")),
            (fw::Json{{"error", "not yours"}, {"ok", false}}));
  EXPECT_EQ(send({{"type", "zav-illustration-pdf"}}, page("carrier_moo", "https://www.moo.test/")),
            idle);
  // This row was added without a refusal of its own, so the common text is the answer and the
  // refusal is logged. The row above brought its own reply instead.
  EXPECT_EQ(
      send({{"type", "zav-illustration-pdf"}}, page("carrier_moo", "https://portal.fg.test/")),
      (fw::Json{{"error", "this message is answered only to the carrier's own pages"},
                {"ok", false}}));
  EXPECT_EQ(last_record("bg-message-refused")->at("data")["type"], "zav-illustration-pdf");
  // Four messages were sent to the two rows and two are listed, so a refused one never runs the
  // handler.
  EXPECT_EQ(seen, (std::vector<std::string>{"zav-fg-docroad-status@carrier_fg/fg",
                                            "zav-illustration-pdf@carrier_moo/moo"}));
  for (const char* gone : {"zav-fg-signed-status", "zav-fg-docroad", "zav-moo-docroad"})
    EXPECT_TRUE(send({{"type", gone}}).is_null()) << gone << ": no row, no answer";
  EXPECT_TRUE(own_bg_table().find("zav-fg-docroad-status") == nullptr)
      << "a fresh table holds the link's rows alone";
}

// A handler that throws answers null, as a type without a row does, and
// says so in the log.
TEST_F(Messages, AHandlerThatThrowsAnswersNullAndIsLogged) {
  // The exception must not leave the command: a page waiting for an answer gets null, and the text
  // goes to the log with the type and the webview, but without the message's contents.
  auto handler = [](const BgMessage&) -> fw::Json { throw std::runtime_error("the map is torn"); };
  ASSERT_TRUE(table_.add({"zav-illustration-pdf", handler, {}, {}}));
  EXPECT_TRUE(send({{"type", "zav-illustration-pdf"}}).is_null());
  auto rec = last_record("bg-message-failed");
  ASSERT_TRUE(rec) << "the exception went unsaid";
  EXPECT_EQ((*rec)["data"], (fw::Json{{"error", "the map is torn"},
                                      {"type", "zav-illustration-pdf"},
                                      {"webview", "carrier_fg"}}));
}

// Two applications in one process: the chain flags, the job cache, the
// session cookie, the return watch's flag and the engine bridge's waiters
// and ids of one are never the other's.
TEST_F(Messages, EachApplicationKeepsItsOwnLinkState) {
  fw::AppSpec spec;
  spec.info = app_->info();
  auto other = fw::HeadlessApp::create(spec);
  // The same table and the same caller are used for both applications, so a value that crosses
  // over can only come from state shared by the whole process.
  auto send_other = [&](const fw::Json& msg) {
    auto r = command::bg_message(*other, table_, fg_page(), msg);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : fw::Json("command failed");
  };

  send({{"type", "zav-chain-fill"}});
  EXPECT_EQ(send_other({{"type", "zav-chain-fill-peek"}})["chain"], false);
  EXPECT_EQ(send({{"type", "zav-chain-fill-peek"}})["chain"], true);

  answer("GET", "/api/orchestrate/job", 200, R"({"job":{"id":"j1"}})");
  EXPECT_EQ(send({{"type", "zav-ill-job-check"}})["job"], (fw::Json{{"id", "j1"}}));
  // The outage makes both applications fall back on what they have stored. One has j1 from its own
  // earlier answer, the other has never had a job and answers null.
  answer("GET", "/api/orchestrate/job", 503, kHtml);
  EXPECT_EQ(send_other({{"type", "zav-ill-job-check"}})["job"], fw::Json()) << "no job of its own";
  EXPECT_EQ(send({{"type", "zav-ill-job-check"}})["job"], (fw::Json{{"id", "j1"}}));

  *state(*app_).SESSION_COOKIE.lock() = "abc";
  EXPECT_EQ(send({{"type", "zav-set-token"}})["hostSessionCookie"], true);
  EXPECT_EQ(send_other({{"type", "zav-set-token"}})["hostSessionCookie"], false);

  state(*app_).ADOPTION_IN_FLIGHT.store(true);
  EXPECT_FALSE(state(*other).ADOPTION_IN_FLIGHT.load());

  // A request waiting in one is found by none of the other's deliveries.
  std::atomic<std::uint64_t> asked{0};
  BridgeDeps deps;
  deps.post_step = [&](std::uint64_t id) {
    asked = id;
    return true;
  };
  // Stands in for the pool: the wait runs on another thread and this call blocks until it ends, so
  // no real pool is needed.
  deps.on_pool = [](std::function<EngineWait()> wait) -> fw::Result<EngineWait> {
    return std::async(std::launch::async, std::move(wait)).get();
  };
  deps.limit = 30s;
  // The future's destructor waits for the request. It is declared after deps and asked, so they
  // outlive the thread that refers to them even if an assertion ends the test early.
  auto waiting =
      std::async(std::launch::async, [&] { return fetch_engine_via_cockpit(*app_, deps); });
  // The waiter is in place before the step is handed over.
  test_support::eventually([&] { return asked != 0; }, 10s);
  ASSERT_EQ(engine_waiters(*app_), 1u);
  EXPECT_EQ(asked.load(), 1u) << "each application numbers its own requests from 1";
  EXPECT_EQ(engine_waiters(*other), 0u);
  // The other application would give its own first request the same id, so the number alone cannot
  // tell them apart. The delivery finds no waiter there and answers false, and the request in the
  // first application goes on waiting.
  EXPECT_FALSE(deliver_engine(*other, asked, {200, R"({"files":{"a.js":"1"}})"}));
  EXPECT_EQ(engine_waiters(*app_), 1u);
  EXPECT_TRUE(deliver_engine(*app_, asked, {200, R"({"files":{"a.js":"1"}})"}));
  // The waiting side receives just the "files" part of the delivered body.
  EXPECT_EQ(waiting.get(), RoadResult(fw::Json{{"a.js", "1"}}));
  other->exit(0);
}

}  // namespace
}  // namespace cockpit_link
