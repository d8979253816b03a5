// What each path answers, and how the route table picks a route.
#include "devserver/routes.h"
#include "devserver/routes_portal.h"

#include <gtest/gtest.h>

namespace devserver {
namespace {

// One request and what its answer must show. The empty string needs no special treatment as "not
// checked": every string starts with it and contains it.
struct Case {
  const char* method;
  const char* target;
  int status;
  const char* content_type;  // prefix; "" when not checked
  const char* body_has;      // "" when not checked
};

// The pages must be the real embedded files (an empty embed would still be a 200).
const Case kCases[] = {
    {"GET", "/", 200, "text/html", "window.__SHELL__"},
    {"GET", "/", 200, "text/html", "/__test/report"},
    {"GET", "/?from=shell", 200, "text/html", "no_such_command"},
    {"GET", "/frame", 200, "text/html", "parent.__SHELL__"},
    {"HEAD", "/frame", 200, "text/html", "parent.__SHELL__"},
    {"GET", "/__test/reports", 200, "application/json", "[]"},
    // The carrier portal pages the dock's end-to-end tests walk through.
    {"GET", "/portal/fg/home", 200, "text/html", "/portal/next?carrier="},
    {"GET", "/portal/fg/signin?state=s-42", 200, "text/html", "type=\"password\""},
    {"GET", "/portal/fg/signin?state=s-42", 200, "text/html", "data-state=\"s-42\""},
    {"GET", "/portal/fg/signin?state=%3C/form%3E%22", 200, "text/html",
     "data-state=\"&lt;/form&gt;&quot;\""},
    {"GET", "/portal/fg/welcome", 200, "text/html", "<title>devserver signed in</title>"},
    {"GET", "/portal/fg/framed", 200, "text/html", "src=\"http://127.0.0.1:3000/portal/fg/inner\""},
    {"GET", "/portal/%3Cb%3E/framed", 200, "text/html", "/portal/&lt;b&gt;/inner"},
    {"GET", "/portal/fg/inner", 200, "text/html", "kind: 'frame'"},
    {"GET", "/samlp/fg/sso/logout", 200, "text/html", "/__test/report"},
    {"GET", "/samlp/fg/sso/login", 404, "", ""},
    {"GET", "/nope", 404, "text/plain", ""},
    {"GET", "/frame/", 404, "", ""},
    {"GET", "/__test/", 404, "", ""},
    {"POST", "/", 405, "", ""},
    {"DELETE", "/__test/reports", 405, "", ""},
    {"GET", "/__test/report", 405, "", ""},
    {"GET", "no-slash", 400, "", ""},
    {"GET", "/%zz", 400, "", ""},
    {"GET", "http://127.0.0.1:3000/", 400, "", ""},
    {"GET", "", 400, "", ""},
};

TEST(DevserverRoutes, AnswersEachPath) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // A new State for each row, so no request can affect the next; the "[]" expected from
    // /__test/reports relies on it.
    State state;
    Response r = handle_request(Request{.method = c.method, .target = c.target}, state);
    EXPECT_EQ(r.status, c.status);
    // Refusals such as 404 and 405 must still be sent as answers, not turned into a dropped
    // connection.
    EXPECT_FALSE(r.drop);
    EXPECT_TRUE(r.content_type.starts_with(c.content_type)) << r.content_type;
    // Also checks the escaping: the state %3C/form%3E%22 decodes to </form>" and must appear in
    // the page as &lt;/form&gt;&quot;, so that it cannot end the form or the attribute.
    EXPECT_NE(r.body.find(c.body_has), std::string::npos);
  }
}

// A portal's application form: each POST is counted by its path and
// answered; a GET of the same path is the plain page and counts nothing.
TEST(DevserverRoutes, APortalCountsTheApplicationsPostedToEachPath) {
  // The counts are not kept in State, as this call takes none, so a new State does not reset them.
  // Posts from an earlier test would shift the numbers expected below.
  clear_portal_actions();
  State state;
  auto send = [&](const char* method, const char* target) {
    return handle_request(Request{.method = method, .target = target}, state);
  };
  EXPECT_NE(send("POST", "/portal/amer/apply").body.find("Application received (1)"),
            std::string::npos);
  // The query is not part of the counted path: this post and the one without ?case=7 add up to 2.
  Response again = send("POST", "/portal/amer/apply?case=7");
  EXPECT_EQ(again.status, 200);
  EXPECT_NE(again.body.find("Application received (2)"), std::string::npos);
  EXPECT_NE(again.body.find("/__test/report"), std::string::npos);
  Response plain = send("GET", "/portal/amer/apply");
  // Here equality with npos means that the text is absent; the GET also leaves the count at 2, as
  // the next check shows.
  EXPECT_EQ(plain.body.find("Application received"), std::string::npos);
  EXPECT_EQ(portal_posts("/portal/amer/apply"), 2);
  // A path that nobody has posted to reads as 0, and posts to one carrier's portal do not count
  // for another's.
  EXPECT_EQ(portal_posts("/portal/fg/apply"), 0);
  // Checks the reset itself and leaves no counts behind for other tests.
  clear_portal_actions();
  EXPECT_EQ(portal_posts("/portal/amer/apply"), 0);
}

// The program's cockpit (the switch cockpit=run, as zav-devserver sets it)
// drives the dock by hand; the tests' cockpit stays at / otherwise.
TEST(DevserverRoutes, TheRunCockpitIsServedAtItsPathAndAtTheRootUnderItsSwitch) {
  // Each marker stands for one of the two pages, so finding it tells which page was served.
  const std::string run_page = "id=\"stage\"";
  const std::string test_page = "no_such_command";
  State state;
  // Captures the one State by reference, so the switch set between the calls affects the later
  // ones.
  auto get = [&](const char* target) {
    return handle_request(Request{.method = "GET", .target = target}, state);
  };
  Response run = get("/run");
  ASSERT_EQ(run.status, 200);
  EXPECT_NE(run.body.find(run_page), std::string::npos);
  EXPECT_NE(run.body.find("carrier_place"), std::string::npos);
  EXPECT_NE(get("/").body.find(test_page), std::string::npos);
  state.set_switch("cockpit", "run");
  Response root = get("/");
  // Compares the whole body: under the switch the root serves the very page of /run, not just one
  // with the same marker.
  EXPECT_EQ(root.body, run.body);
  // An empty value turns the switch off again and brings the tests' page back.
  state.set_switch("cockpit", "");
  EXPECT_NE(get("/").body.find(test_page), std::string::npos);
}

// The page of the origin tests comes sandboxed only when asked: the same
// page either way.
TEST(DevserverRoutes, TheOriginCallsPageIsSandboxedOnlyUnderItsSwitch) {
  State state;
  // Joins the values of all headers of that name. A missing header gives "", and one sent twice
  // gives a longer string, so both comparisons below also catch a duplicate.
  auto csp_of = [](const Response& r) {
    std::string out;
    for (const auto& [name, value] : r.headers)
      if (name == "Content-Security-Policy") out += value;
    return out;
  };
  Response plain = handle_request(Request{.method = "GET", .target = "/origin-calls"}, state);
  Response boxed =
      handle_request(Request{.method = "GET", .target = "/origin-calls?sandbox=1"}, state);
  ASSERT_EQ(plain.status, 200);
  ASSERT_EQ(boxed.status, 200);
  EXPECT_EQ(csp_of(plain), "");
  // With allow-scripts but no allow-same-origin, the page's scripts run while the browser gives
  // the page an opaque origin.
  EXPECT_EQ(csp_of(boxed), "sandbox allow-scripts");
  EXPECT_EQ(plain.body, boxed.body);
  EXPECT_NE(plain.body.find("window_geometry"), std::string::npos);
}

TEST(DevserverRoutes, MethodNotAllowedNamesTheMethodsThatServe) {
  State state;
  Response r = handle_request(Request{.method = "PUT", .target = "/__test/switch"}, state);
  ASSERT_EQ(r.status, 405);
  // Exactly one header, which also makes the index 0 below valid.
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].first, "Allow");
  EXPECT_EQ(r.headers[0].second, "GET, POST");
}

// Each handler answers with its own name, so the body shows which route was picked.
Response answer(const char* text) { return Response::text(200, text); }

TEST(DevserverRouteTable, ExactRouteWinsOverPrefixAndLongestPrefixWins) {
  RouteTable t;
  // The shorter prefix is added first on purpose: a lookup that took the first match would answer
  // "api" for /api/carrier/fg, where "carrier" is expected.
  t.add_prefix("GET", "/api/", [](const Incoming&, State&) { return answer("api"); });
  t.add_prefix("GET", "/api/carrier/", [](const Incoming&, State&) { return answer("carrier"); });
  t.add("GET", "/api/whoami", [](const Incoming&, State&) { return answer("whoami"); });
  t.add("POST", "/api/carrier/upload", [](const Incoming&, State&) { return answer("upload"); });

  struct Want {
    const char* method;
    const char* path;
    const char* body;     // "" when no route
    const char* allowed;  // for "" body
  };
  // When nothing matches, `allowed` separates two cases: a known path with the wrong method lists
  // the methods that would serve, while an unknown path leaves it empty. "/apix" is unknown
  // because the prefix "/api/" includes its final slash.
  const Want wants[] = {
      {"GET", "/api/whoami", "whoami", ""},
      {"GET", "/api/x", "api", ""},
      {"GET", "/api/carrier/fg", "carrier", ""},
      {"POST", "/api/carrier/upload", "upload", ""},
      // The exact route owns the path: the prefix does not answer its GET.
      {"GET", "/api/carrier/upload", "", "POST"},
      {"POST", "/api/whoami", "", "GET"},
      {"GET", "/apix", "", ""},
  };
  State state;
  for (const auto& w : wants) {
    SCOPED_TRACE(std::string(w.method) + " " + w.path);
    auto found = t.find(w.method, w.path);
    if (*w.body) {
      // An ASSERT, because the route is dereferenced next.
      ASSERT_NE(found.route, nullptr);
      Request req;
      // Calls the handler directly with a hand-made Incoming; the empty request will do, as these
      // handlers ignore their arguments.
      EXPECT_EQ(found.route->handler(Incoming{req, w.path, {}}, state).body, w.body);
    } else {
      EXPECT_EQ(found.route, nullptr);
      EXPECT_EQ(found.allowed, w.allowed);
    }
  }
}

}  // namespace
}  // namespace devserver
