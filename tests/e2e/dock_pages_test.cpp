// The dock's working half on the real binary: the reporter in a portal tab
// reports each page soon after it loads; a sign-in form turns the carrier
// signed out at once and a signed-in page turns it back after the address
// watcher has seen it; a sign-in answered with a fresh form is marked
// discarded; a frame of another origin is not taken for the page; a tab
// stuck on the identity provider's signed-out page is rebuilt at its home;
// Back to a portal page loads it anew, its page API answering; and the
// placed dock is where the cockpit asked, on screen and in the geometry
// report and the audit.
#include "dock_e2e.h"

#include <cstdint>

namespace e2e {
namespace {

using namespace std::chrono_literals;

std::string fg_page(const std::string& rest) { return "http://localhost:3000/portal/fg/" + rest; }

// One event-log line of a kind: when it was written and what it said.
struct Logged {
  std::int64_t ts = 0;
  fw::Json data;
};

// One `dock` event as the cockpit page received it, on the page's clock.
struct DockEvent {
  std::int64_t at = 0;
  fw::Json state;
};

std::int64_t number(const fw::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<std::int64_t>() : 0;
}

std::optional<fw::Json> entry_labelled(const fw::Json& list, const std::string& label) {
  if (!list.is_array()) return std::nullopt;
  for (const auto& v : list)
    if (v.value("label", "") == label) return v;
  return std::nullopt;
}

class DockPagesE2ETest : public DockE2ETest {
 protected:
  // Mutual of Omaha remembered: its portal is the one not built at start, so
  // the only dock tabs are those a test opens.
  void start_clean() {
    fs::create_directories(data_folder());
    std::ofstream(data_folder() / "dock-active") << "moo";
    ASSERT_NO_FATAL_FAILURE(start());
  }

  std::vector<Logged> logged(const std::string& kind) const {
    std::vector<Logged> out;
    std::istringstream in(read_file(log_file()));
    for (std::string line; std::getline(in, line);)
      if (auto j = fw::parse_json(line); j && j->value("kind", "") == kind)
        out.push_back({number(*j, "ts"), (*j)["data"]});
    return out;
  }
  // The "page" record of the fg portal tab for that address.
  std::optional<Logged> page_record(const std::string& href) const {
    for (auto& r : logged("page"))
      if (text(r.data, "dock") == "fg" && text(r.data, "href") == href) return r;
    return std::nullopt;
  }
  std::optional<Logged> wait_page_record(const std::string& href) {
    std::optional<Logged> got;
    EXPECT_TRUE(wait_for([&] { return (got = page_record(href)).has_value(); }, 15s))
        << "no page record for " << href << "\n"
        << read_file(log_file());
    return got;
  }

  std::vector<DockEvent> dock_events() const {
    std::vector<DockEvent> out;
    for (auto& r : reports_of("dock-event"))
      if (auto j = fw::parse_json(text(r, "text"))) out.push_back({number(r, "at"), *j});
    return out;
  }
  // The first `dock` event at or after `since` that satisfies `pred`.
  std::optional<DockEvent> wait_event(std::int64_t since,
                                      const std::function<bool(const fw::Json&)>& pred,
                                      std::chrono::milliseconds timeout) {
    std::optional<DockEvent> got;
    wait_for(
        [&] {
          for (auto& e : dock_events())
            if (e.at >= since && pred(e.state)) return (got = e).has_value();
          return false;
        },
        timeout);
    return got;
  }

  // The page's own report of `kind` at that address.
  std::optional<fw::Json> wait_page_report(const std::string& kind, const std::string& href) {
    std::optional<fw::Json> got;
    EXPECT_TRUE(wait_for(
        [&] {
          for (auto& r : reports_of(kind))
            if (text(r, "href") == href) return (got = r).has_value();
          return false;
        },
        kPage))
        << "no " << kind << " report from " << href;
    return got;
  }

  void go(const std::string& url) {
    devserver::queue_portal_action("fg", "portal", fw::Json{{"go", url}});
  }
};

// A key of the dock state, or null when the state lacks it.
fw::Json field(const fw::Json& state, const char* key) {
  auto it = state.find(key);
  return it != state.end() ? *it : fw::Json();
}

auto fg_status_is(const char* status) {
  return [status](const fw::Json& s) {
    const fw::Json statuses = field(s, "statuses");
    return statuses.is_object() && statuses.value("fg", "") == status;
  };
}

// One tab walked through the portal's pages: what the reporter tells, when,
// and what the dock makes of it.
TEST_F(DockPagesE2ETest, PortalPagesReportThemselvesAndDecideTheSignInStatus) {
  ASSERT_NO_FATAL_FAILURE(start_clean());
  ASSERT_NO_FATAL_FAILURE(listen_for_dock_events());

  // Arrival: the first report comes 300 ms after the page's load event.
  EXPECT_EQ(answer("carrier_open", {{"id", "fg"}}), fw::Json(nullptr));
  const auto loaded = wait_page_report("loaded", fg_page("home"));
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(wait_for([&] { return !logged("dock-arrived").empty(); }, 10s))
      << read_file(log_file());
  ASSERT_EQ(logged("dock-created").size(), 1u);
  EXPECT_EQ(logged("dock-created")[0].data, (fw::Json{{"carrier", "fg"},
                                                      {"label", "carrier_fg"},
                                                      {"tab", "portal"},
                                                      {"url", fg_page("home")}}));
  const Logged arrived = logged("dock-arrived")[0];
  EXPECT_EQ(arrived.data, (fw::Json{{"dock", "fg"}, {"title", "devserver portal"}}));
  const auto home = page_record(fg_page("home"));
  ASSERT_TRUE(home) << read_file(log_file());
  EXPECT_EQ(home->data["title"], "devserver portal");
  for (const Logged* r : {&arrived, &*home})
    EXPECT_GE(r->ts - number(*loaded, "at"), 280) << "reported before the page had settled";
  // The home address counts as signed in once the watcher has seen it too.
  ASSERT_TRUE(wait_event(home->ts, fg_status_is("in"), 10s)) << "the home page never signed F&G in";

  // A frame of another origin, with a password field of its own: the
  // reports stay the top page's, and the frame's field is no sign-in wall.
  go(fg_page("framed"));
  const auto frame = wait_page_report("frame", "http://127.0.0.1:3000/portal/fg/inner");
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["top_readable"], false) << "the frame is not of another origin";
  const auto framed = wait_page_record(fg_page("framed"));
  ASSERT_TRUE(framed);
  EXPECT_EQ(framed->data["title"], "devserver framed");
  fw::Json state = answer("dock_state", fw::Json::object());
  EXPECT_EQ(state["statuses"]["fg"], "in") << state.dump();
  EXPECT_EQ(state["urls"]["fg"], "localhost:3000/portal/fg/framed");

  // A sign-in form: signed out by the report itself, not after the
  // watcher's three sightings. The report's record is written while the
  // main thread handles the report, so a command asked once the record is
  // there runs after that handling and sees the status the report left. The
  // watcher's sign-out needs the report in and three sightings after it,
  // passes 1.2 s apart. Its state stays out of the log.
  go(fg_page("signin?state=first-form"));
  const auto signin = wait_page_record(fg_page("signin?state=[scrubbed]"));
  ASSERT_TRUE(signin);
  EXPECT_EQ(signin->data["title"], "devserver sign-in");
  EXPECT_EQ(answer("dock_state", fw::Json::object())["statuses"]["fg"], "out")
      << "the report did not sign F&G out";
  const auto out = wait_event(signin->ts, fg_status_is("out"), 5s);
  ASSERT_TRUE(out) << "the sign-in form did not sign F&G out";

  // The sign-in's return leg, without a new document: the reporter's beat
  // sees the new address within 0.8 s and reports 0.6 s later.
  const std::string callback = "/portal/fg/login/callback?state=first-form";
  devserver::queue_portal_action("fg", "portal", fw::Json{{"push", callback}});
  const auto pushed = wait_page_report("pushed", "http://localhost:3000" + callback);
  ASSERT_TRUE(pushed);
  const auto back = wait_page_record(fg_page("login/callback?state=[scrubbed]"));
  ASSERT_TRUE(back);
  EXPECT_GE(back->ts - number(*pushed, "at"), 550);
  // A watcher pass notes the return leg: only the watcher writes the address
  // of a sign-in form into the dock, and it notes the submit right after.
  // Once a later pass has written the next address, that note is done.
  auto dock_url = [&] { return text(answer("dock_state", fw::Json::object())["urls"], "fg"); };
  ASSERT_TRUE(
      wait_for([&] { return dock_url() == "localhost:3000/portal/fg/login/callback"; }, 10s))
      << dock_url();
  devserver::queue_portal_action(
      "fg", "portal", fw::Json{{"push", "/portal/fg/login/callback/on?state=first-form"}});
  ASSERT_TRUE(
      wait_for([&] { return dock_url() == "localhost:3000/portal/fg/login/callback/on"; }, 10s))
      << dock_url();
  // And the page reported it, so the next page's report is the next record.
  ASSERT_TRUE(wait_page_record(fg_page("login/callback/on?state=[scrubbed]")));

  // A fresh form with a new state right after the return leg: discarded.
  go(fg_page("signin?state=second-form"));
  ASSERT_TRUE(wait_for([&] { return !logged("login-discarded").empty(); }, 15s))
      << read_file(log_file());
  const Logged discarded = logged("login-discarded")[0];
  EXPECT_EQ(discarded.data["dock"], "fg");
  EXPECT_EQ(discarded.data["new_form"], true);
  EXPECT_LE(number(discarded.data, "submitted_s_ago"), 10);
  ASSERT_TRUE(wait_event(
      discarded.ts,
      [](const fw::Json& s) { return field(s, "loginDiscarded") == fw::Json::array({"fg"}); }, 5s));

  // A signed-in page: the report ends the wall (and its discarded mark) at
  // once; the status follows from the watcher's next sighting. A busy page
  // may get that later state in place of the report's (a newer state
  // replaces an unsent one), so that the report alone signs nobody in is
  // held by PageReportTest.ASignedInPagesReportAloneSignsNobodyIn.
  go(fg_page("welcome"));
  const auto welcome = wait_page_record(fg_page("welcome"));
  ASSERT_TRUE(welcome);
  const auto cleared = wait_event(
      welcome->ts, [](const fw::Json&) { return true; }, 5s);
  ASSERT_TRUE(cleared) << "ending the discarded sign-in told the cockpit nothing";
  EXPECT_EQ(cleared->state["loginDiscarded"], fw::Json::array());
  ASSERT_TRUE(wait_event(welcome->ts, fg_status_is("in"), 5s))
      << "the signed-in page did not sign F&G in";

  state = answer("dock_state", fw::Json::object());
  EXPECT_EQ(state["statuses"]["fg"], "in");
  EXPECT_EQ(state["loginDiscarded"], fw::Json::array());
  EXPECT_EQ(state["arrived"], fw::Json::array({"fg"}));
  EXPECT_EQ(state["urls"]["fg"], "localhost:3000/portal/fg/welcome");

  // One page record per page, none from the frame; one arrival per tab.
  std::vector<std::pair<std::string, std::string>> pages;
  for (auto& r : logged("page")) pages.emplace_back(text(r.data, "href"), text(r.data, "title"));
  const std::vector<std::pair<std::string, std::string>> want = {
      {fg_page("home"), "devserver portal"},
      {fg_page("framed"), "devserver framed"},
      {fg_page("signin?state=[scrubbed]"), "devserver sign-in"},
      {fg_page("login/callback?state=[scrubbed]"), "devserver sign-in"},
      {fg_page("login/callback/on?state=[scrubbed]"), "devserver sign-in"},
      {fg_page("signin?state=[scrubbed]"), "devserver sign-in"},
      {fg_page("welcome"), "devserver signed in"},
  };
  EXPECT_EQ(pages, want);
  EXPECT_EQ(logged("dock-arrived").size(), 1u);
}

// A tab that comes to rest on the identity provider's signed-out page is
// rebuilt from scratch at its home, once.
TEST_F(DockPagesE2ETest, ATabStuckOnTheSignedOutPageIsRebuiltAtHome) {
  ASSERT_NO_FATAL_FAILURE(start_clean());
  ASSERT_NO_FATAL_FAILURE(listen_for_dock_events());
  EXPECT_EQ(answer("carrier_open", {{"id", "fg"}}), fw::Json(nullptr));
  ASSERT_TRUE(wait_page_report("loaded", fg_page("home")));
  ASSERT_TRUE(wait_for([&] { return !logged("dock-arrived").empty(); }, 10s));

  const std::string error_page = "http://localhost:3000/samlp/fg/sso/logout";
  go(error_page);
  const auto shown = wait_page_report("portal", error_page);
  ASSERT_TRUE(shown);
  ASSERT_TRUE(wait_for([&] { return !logged("dock-error-recover").empty(); }, 15s))
      << read_file(log_file());

  // Three sightings: at least two watcher passes, 1.2 s apart.
  auto pages = logged("dock-error-page");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].data,
            (fw::Json{{"carrier", "fg"},
                      {"dock", "fg"},
                      {"href", "http://localhost:3000/ (4 path segments, query dropped)"},
                      {"kind", "saml_logout"},
                      {"recoveries", 0},
                      {"recovering", true}}));
  EXPECT_GE(pages[0].ts - number(*shown, "at"), 1000)
      << "taken for an error page before three sightings";
  const Logged recover = logged("dock-error-recover")[0];
  EXPECT_EQ(recover.data,
            (fw::Json{{"attempt", 1},
                      {"carrier", "fg"},
                      {"dock", "fg"},
                      {"kind", "saml_logout"},
                      {"to", "http://localhost:3000/ (3 path segments, query dropped)"}}));
  EXPECT_GE(recover.ts, pages[0].ts);
  const auto errored = wait_event(
      pages[0].ts, [](const fw::Json& s) { return field(s, "errored").contains("fg"); }, 5s);
  ASSERT_TRUE(errored);
  EXPECT_EQ(errored->state["errored"]["fg"]["kind"], "saml_logout");
  EXPECT_EQ(errored->state["errored"]["fg"]["url"],
            "http://localhost:3000/ (4 path segments, query dropped)");
  EXPECT_EQ(errored->state["errored"]["fg"]["recovering"], true);

  // A new webview at home: built, loaded, arrived again, and the error gone.
  ASSERT_TRUE(wait_for([&] { return logged("dock-created").size() >= 2; }, 10s))
      << read_file(log_file());
  const Logged rebuilt = logged("dock-created")[1];
  EXPECT_EQ(rebuilt.data, (fw::Json{{"carrier", "fg"},
                                    {"label", "carrier_fg"},
                                    {"tab", "portal"},
                                    {"url", fg_page("home")}}));
  EXPECT_GE(rebuilt.ts, recover.ts);
  ASSERT_TRUE(wait_for(
      [&] {
        for (auto& r : reports_of("loaded"))
          if (text(r, "href") == fg_page("home") && number(r, "at") >= recover.ts) return true;
        return false;
      },
      kPage))
      << "the rebuilt tab never loaded its home";
  ASSERT_TRUE(wait_for(
      [&] { return logged("dock-arrived").size() >= 2 && !logged("dock-error-cleared").empty(); },
      10s))
      << read_file(log_file());
  EXPECT_EQ(logged("dock-arrived")[1].data,
            (fw::Json{{"dock", "fg"}, {"title", "devserver portal"}}));
  EXPECT_EQ(logged("dock-error-cleared")[0].data,
            (fw::Json{{"dock", "fg"},
                      {"href", "http://localhost:3000/ (3 path segments, query dropped)"}}));
  ASSERT_TRUE(wait_event(
      logged("dock-error-cleared")[0].ts,
      [](const fw::Json& s) { return field(s, "errored") == fw::Json::object(); }, 5s));

  const fw::Json state = answer("dock_state", fw::Json::object());
  EXPECT_EQ(state["errored"], fw::Json::object());
  EXPECT_EQ(state["arrived"], fw::Json::array({"fg"}));
  EXPECT_EQ(state["live"], fw::Json::array({"fg"}));
  EXPECT_EQ(state["urls"]["fg"], "localhost:3000/portal/fg/home");
  // The old webview is gone, not parked beside the new one.
  const fw::Json audit = answer("dock_audit", fw::Json::object());
  int fg_views = 0;
  for (const auto& v : audit["views"]) fg_views += v.value("label", "") == "carrier_fg";
  EXPECT_EQ(fg_views, 1) << audit.dump();
  EXPECT_EQ(audit["ok"], true) << audit.dump();
  EXPECT_EQ(logged("dock-error-recover").size(), 1u);
}

// Back to a portal page loads it anew: its page API answers as after any
// load. (A document brought back as it was kept the bridge its successor had
// taken over, and every call it made was refused.)
TEST_F(DockPagesE2ETest, BackToAPortalPageLoadsItAnewAndItsCallsAnswer) {
  ASSERT_NO_FATAL_FAILURE(start_clean());
  EXPECT_EQ(answer("carrier_open", {{"id", "fg"}}), fw::Json(nullptr));
  ASSERT_TRUE(wait_page_report("loaded", fg_page("home")));
  go(fg_page("welcome"));
  ASSERT_TRUE(wait_page_report("loaded", fg_page("welcome")));
  ASSERT_TRUE(wait_page_record(fg_page("welcome")));
  // Home's page is gone now (or kept aside): its reports are all in.
  auto home_reports = [&] {
    std::size_t n = 0;
    for (const char* kind : {"portal", "beat", "loaded"})
      for (auto& r : reports_of(kind)) n += text(r, "href") == fg_page("home");
    return n;
  };
  const std::size_t before = home_reports();

  const fw::Json nav = answer("carrier_nav", {{"action", "back"}});
  EXPECT_EQ(nav["ok"], true) << nav.dump();
  ASSERT_TRUE(wait_for([&] { return home_reports() > before; }, kPage))
      << "the tab never showed its home again";
  // The reporter's call of the page shown again is heard: a second record.
  auto home_records = [&] {
    std::size_t n = 0;
    for (auto& r : logged("page")) n += text(r.data, "href") == fg_page("home");
    return n;
  };
  EXPECT_TRUE(wait_for([&] { return home_records() >= 2; }, 15s)) << read_file(log_file());

  // A call of the page shown by Back, made as a fill script makes it.
  ASSERT_TRUE(
      drop("zav-carrier-eval-fg",
           "(function(){function rep(r){r.kind='back-call';r.href=location.href;"
           "return fetch('/__test/report',{method:'POST',headers:{'Content-Type':"
           "'application/json'},body:JSON.stringify(r)});}"
           "window.__SHELL__.core.invoke('server_get',{path:'/portal/next?carrier=none'})"
           ".then(function(v){rep({text:v});},function(e){rep({error:String(e)});});})();"));
  std::optional<fw::Json> call;
  ASSERT_TRUE(wait_for([&] { return (call = report("back-call")).has_value(); }, 20s))
      << "the call never answered";
  EXPECT_EQ(text(*call, "href"), fg_page("home"));
  EXPECT_EQ(text(*call, "error"), "");
  EXPECT_EQ(text(*call, "text"), "{}");
}

// The placed dock: where the cockpit asked, on screen, in the geometry
// report and in the audit; the active tab alone is in the rectangle.
TEST_F(DockPagesE2ETest, ThePlacedDockIsWhereTheCockpitAskedAndTheReportsSaySo) {
  ASSERT_NO_FATAL_FAILURE(start_clean());
  for (const char* id : {"amer", "fg"}) {
    EXPECT_EQ(answer("carrier_open", {{"id", id}}), fw::Json(nullptr));
    ASSERT_TRUE(wait_for([&] { return portal_reported(id, "portal"); }, kPage))
        << id << " never loaded";
  }

  // The same box twice: one record, the layout in the cockpit's rectangle
  // below the 28-point title strip.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(answer("carrier_place", {{"x", 100}, {"y", 50}, {"w", 400}, {"h", 300}}),
              fw::Json(nullptr));
  std::vector<fw::Json> placed;
  for (auto& r : logged("dock-placed")) placed.push_back(r.data);
  EXPECT_EQ(
      placed,
      (std::vector<fw::Json>{fw::Json{{"box", {100.0, 50.0, 400.0, 300.0}}, {"dock", "fg"}}}));
  ASSERT_TRUE(wait_for(
      [&] {
        auto g = geometry_of("carrier_fg");
        return g && (*g)["pos_phys"] == fw::Json::array({100, 78}) &&
               (*g)["size_phys"] == fw::Json::array({400, 300});
      },
      10s))
      << read_file(data_folder() / "geometry.log");

  // On screen: the portal's colour just inside each corner of the box
  // (100..499, 78..377), the cockpit's just outside each edge.
  const std::vector<std::pair<int, int>> inside = {{101, 79}, {498, 79}, {101, 376}, {498, 376}};
  const std::vector<std::pair<int, int>> outside = {{97, 228}, {502, 228}, {300, 75}, {300, 380}};
  std::vector<std::pair<int, int>> points = inside;
  points.insert(points.end(), outside.begin(), outside.end());
  std::vector<std::string> seen;
  ASSERT_TRUE(wait_for(
      [&] {
        seen = pixels(points);
        return std::all_of(seen.begin(), seen.begin() + 4,
                           [](auto& c) { return c == kPortalColour; });
      },
      15s))
      << "the placed portal is not on screen: " << seen[0] << " " << seen[3];
  for (std::size_t i = 4; i < seen.size(); ++i)
    EXPECT_NE(seen[i], kPortalColour)
        << "the portal spills out at " << points[i].first << "," << points[i].second;

  // The audit: the active tab alone is unparked, the other parked beyond the
  // window's right edge.
  fw::Json audit = answer("dock_audit", fw::Json::object());
  EXPECT_EQ(audit["ok"], true) << audit.dump();
  EXPECT_EQ(audit["portal_visible"], true);
  EXPECT_EQ(audit["active"], "fg");
  EXPECT_EQ(audit["active_label"], "carrier_fg");
  EXPECT_EQ(audit["unparked"], fw::Json::array());
  EXPECT_EQ(audit["strangers"], fw::Json::array());
  EXPECT_EQ(audit["registry"], fw::Json::array({"nationallife", "moo", "fg", "amer", "ib"}));
  const double inner_w = audit.value("inner_w", 0.0);
  EXPECT_GT(inner_w, 600.0);
  EXPECT_EQ(entry_labelled(audit["views"], "carrier_fg"), (fw::Json{{"carrier", "fg"},
                                                                    {"kind", "dock"},
                                                                    {"known", true},
                                                                    {"label", "carrier_fg"},
                                                                    {"parked", false},
                                                                    {"should_park", false},
                                                                    {"x", 100.0}}));
  const auto amer = entry_labelled(audit["views"], "carrier_amer");
  ASSERT_TRUE(amer) << audit.dump();
  EXPECT_EQ((*amer)["parked"], true);
  EXPECT_EQ((*amer)["should_park"], true);
  EXPECT_GE(amer->value("x", 0.0), inner_w);
  EXPECT_EQ(entry_labelled(audit["views"], "cockpit"),
            (fw::Json{{"kind", "cockpit"}, {"label", "cockpit"}}));

  // The geometry report says the same, in pixels and points (scale 1 here).
  fw::Json geo = answer("window_geometry", fw::Json::object());
  EXPECT_EQ(geo["scale_factor"], 1.0) << geo.dump();
  EXPECT_EQ(geo["titlebar_h_const"], 28.0);
  ASSERT_TRUE(geo["inner_size_phys"].is_object()) << geo.dump();
  EXPECT_EQ(geo["inner_size_logical"]["w"], inner_w);
  EXPECT_EQ(geo["inner_size_logical"], geo["inner_size_phys"]);
  EXPECT_EQ(geo["cockpit_fill_gap_w_logical"], 0.0);
  const auto fg_entry = entry_labelled(geo["webviews"], "carrier_fg");
  ASSERT_TRUE(fg_entry) << geo.dump();
  EXPECT_EQ(*fg_entry, (fw::Json{{"css_scale", 1.0},
                                 {"label", "carrier_fg"},
                                 {"pos_logical", {{"x", 100.0}, {"y", 78.0}}},
                                 {"pos_phys", {{"x", 100}, {"y", 78}}},
                                 {"size_logical", {{"h", 300.0}, {"w", 400.0}}},
                                 {"size_phys", {{"h", 300.0}, {"w", 400.0}}},
                                 {"url", "localhost:3000/portal/fg/home"}}));
  const auto amer_entry = entry_labelled(geo["webviews"], "carrier_amer");
  ASSERT_TRUE(amer_entry) << geo.dump();
  EXPECT_GE(number((*amer_entry)["pos_phys"], "x"), geo["inner_size_phys"].value("w", 0.0));
  EXPECT_EQ((*amer_entry)["url"], "localhost:3000/portal/amer/home");
  const auto cockpit = entry_labelled(geo["webviews"], "cockpit");
  ASSERT_TRUE(cockpit) << geo.dump();
  EXPECT_EQ((*cockpit)["pos_phys"], (fw::Json{{"x", 0}, {"y", 28}}));
  EXPECT_EQ((*cockpit)["size_phys"]["w"], geo["inner_size_phys"]["w"]);
  EXPECT_EQ((*cockpit)["url"], "localhost:3000");

  // Another carrier made active takes the rectangle; a new box moves it.
  EXPECT_EQ(answer("carrier_open", {{"id", "amer"}}), fw::Json(nullptr));
  EXPECT_EQ(answer("carrier_place", {{"x", 200}, {"y", 100}, {"w", 500}, {"h", 350}}),
            fw::Json(nullptr));
  placed.clear();
  for (auto& r : logged("dock-placed")) placed.push_back(r.data);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[1], (fw::Json{{"box", {200.0, 100.0, 500.0, 350.0}}, {"dock", "amer"}}));
  audit = answer("dock_audit", fw::Json::object());
  EXPECT_EQ(audit["ok"], true) << audit.dump();
  EXPECT_EQ(audit["active_label"], "carrier_amer");
  const auto amer_view = entry_labelled(audit["views"], "carrier_amer");
  const auto fg_view = entry_labelled(audit["views"], "carrier_fg");
  ASSERT_TRUE(amer_view && fg_view) << audit.dump();
  EXPECT_EQ((*amer_view)["x"], 200.0) << audit.dump();
  EXPECT_EQ((*fg_view)["parked"], true) << audit.dump();
  geo = answer("window_geometry", fw::Json::object());
  const auto amer_placed = entry_labelled(geo["webviews"], "carrier_amer");
  const auto fg_parked = entry_labelled(geo["webviews"], "carrier_fg");
  ASSERT_TRUE(amer_placed && fg_parked) << geo.dump();
  EXPECT_EQ((*amer_placed)["pos_phys"], (fw::Json{{"x", 200}, {"y", 128}}));
  EXPECT_EQ((*amer_placed)["size_phys"], (fw::Json{{"h", 350.0}, {"w", 500.0}}));
  EXPECT_GE(number((*fg_parked)["pos_phys"], "x"), geo["inner_size_phys"].value("w", 0.0));
  // The new box (200..699, 128..477) shows the portal; the old one's corner
  // outside it no longer does.
  ASSERT_TRUE(wait_for(
      [&] {
        seen = pixels({{650, 450}, {150, 100}});
        return seen[0] == kPortalColour && seen[1] != kPortalColour;
      },
      15s))
      << seen[0] << " " << seen[1];

  // Hidden: every dock view parked, nothing of the dock on screen.
  EXPECT_EQ(answer("carrier_hide", {{"why", "agent closed the panel"}}), fw::Json(nullptr));
  audit = answer("dock_audit", fw::Json::object());
  EXPECT_EQ(audit["ok"], true) << audit.dump();
  EXPECT_EQ(audit["portal_visible"], false);
  geo = answer("window_geometry", fw::Json::object());
  for (const char* label : {"carrier_fg", "carrier_amer"}) {
    const auto e = entry_labelled(geo["webviews"], label);
    ASSERT_TRUE(e) << geo.dump();
    EXPECT_GE(number((*e)["pos_phys"], "x"), geo["inner_size_phys"].value("w", 0.0)) << label;
  }
  ASSERT_TRUE(wait_for([&] { return pixel(650, 450) != kPortalColour; }, 15s));
}

}  // namespace
}  // namespace e2e
