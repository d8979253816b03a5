// The carrier dock on the real binary: a carrier portal opens parked, is
// placed where the cockpit asks (and seen there on screen), switches tabs,
// hides and closes; the `dock` event and `dock_state` keep their declared
// key order; window.open calls from a portal are routed into tabs, refused
// or handed a stand-in; the zoom keeps the placement; and the remembered
// carrier and zoom are where the next run starts.
#include "dock_e2e.h"

namespace e2e {
namespace {

const std::vector<std::string> kDockStateKeys = {
    "active",  "visible", "statuses", "carriers", "popSeq",    "popId",         "closeSeq",
    "url",     "urls",    "live",     "inFlight", "sessions",  "expiring",      "pins",
    "arrived", "errored", "placed",   "tabs",     "tabActive", "loginDiscarded"};

std::vector<std::string> keys_in_order(const std::string& json_text) {
  std::vector<std::string> keys;
  auto j = fw::OrderedJson::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

// The `dock` events the cockpit reported, parsed.
std::vector<fw::Json> dock_events(const std::vector<fw::Json>& reports) {
  std::vector<fw::Json> out;
  for (auto& r : reports)
    if (text(r, "kind") == "dock-event")
      if (auto j = fw::parse_json(text(r, "text"))) out.push_back(*j);
  return out;
}

std::optional<fw::Json> view_in_audit(const fw::Json& audit, const std::string& label) {
  for (const auto& v : audit.value("views", fw::Json::array()))
    if (v.value("label", "") == label) return v;
  return std::nullopt;
}

class DockLifecycleTest : public DockE2ETest {};

TEST_F(DockLifecycleTest, ACarrierOpensPlacesSwitchesHidesAndCloses) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(listen_for_dock_events());

  // Open: the portal is built, parked, and the cockpit told.
  EXPECT_EQ(answer("carrier_open", {{"id", "fg"}}), fw::Json(nullptr));
  ASSERT_TRUE(wait_for([&] { return portal_reported("fg", "portal"); }, kPage))
      << "the F&G portal never loaded";
  ASSERT_TRUE(wait_for(
      [&] {
        for (auto& e : dock_events(reports()))
          if (e.value("active", "") == "fg" && e["live"] == fw::Json::array({"nationallife", "fg"}))
            return true;
        return false;
      },
      std::chrono::seconds(10)));
  EXPECT_EQ(read_file(data_folder() / "dock-active"), "fg");
  for (auto& r : reports_of("dock-event"))
    EXPECT_EQ(keys_in_order(text(r, "text")), kDockStateKeys);
  const fw::Json state_call = invoke("dock_state", fw::Json::object());
  EXPECT_EQ(keys_in_order(text(state_call, "text")), kDockStateKeys);

  fw::Json audit = answer("dock_audit", fw::Json::object());
  auto fg = view_in_audit(audit, "carrier_fg");
  ASSERT_TRUE(fg) << audit.dump();
  EXPECT_EQ((*fg)["parked"], true) << audit.dump();
  EXPECT_EQ(audit["ok"], true) << audit.dump();

  // Place: the portal shows in the asked rectangle, below the title strip.
  EXPECT_EQ(answer("carrier_place", {{"x", 100}, {"y", 50}, {"w", 400}, {"h", 300}}),
            fw::Json(nullptr));
  ASSERT_TRUE(wait_for(
      [&] {
        auto g = geometry_of("carrier_fg");
        return g && (*g)["pos_phys"] == fw::Json::array({100, 78}) &&
               (*g)["size_phys"] == fw::Json::array({400, 300});
      },
      std::chrono::seconds(10)))
      << read_file(data_folder() / "geometry.log");
  ASSERT_TRUE(wait_for([&] { return pixel(300, 228) == kPortalColour; }, std::chrono::seconds(15)))
      << "the placed portal is not on screen: " << pixel(300, 228);
  EXPECT_NE(pixel(50, 500), kPortalColour) << "the cockpit shows beside it";

  // Switch: the document tab takes the place, the portal parks and runs on.
  EXPECT_EQ(answer("carrier_tab", {{"id", "fg"}, {"tab", "doc"}}),
            (fw::Json{{"carrier", "fg"}, {"ok", true}, {"tab", "doc"}}));
  ASSERT_TRUE(wait_for([&] { return portal_reported("fg", "doc"); }, kPage))
      << "the document tab never loaded";
  audit = answer("dock_audit", fw::Json::object());
  EXPECT_EQ(audit["active_label"], "carrier_fg:doc");
  EXPECT_EQ((*view_in_audit(audit, "carrier_fg"))["parked"], true);
  EXPECT_EQ((*view_in_audit(audit, "carrier_fg:doc"))["parked"], false);
  const int beats = last_beat("fg", "portal");
  ASSERT_TRUE(
      wait_for([&] { return last_beat("fg", "portal") >= beats + 3; }, std::chrono::seconds(10)))
      << "a parked portal's page keeps running";
  for (auto& r : reports_of("beat")) {
    if (text(r, "carrier") == "fg") {
      EXPECT_EQ(text(r, "visibility"), "visible");
    }
  }

  // Hide: everything parks; nothing of the dock is left on screen.
  EXPECT_EQ(answer("carrier_hide", {{"why", "agent closed the panel"}}), fw::Json(nullptr));
  audit = answer("dock_audit", fw::Json::object());
  EXPECT_EQ(audit["portal_visible"], false);
  EXPECT_EQ(audit["ok"], true) << audit.dump();
  ASSERT_TRUE(wait_for([&] { return pixel(300, 228) != kPortalColour; }, std::chrono::seconds(15)));
  EXPECT_EQ(records("dock-hidden").size(), 1u);

  // Close: both tabs go and the cockpit hears of it.
  EXPECT_EQ(answer("carrier_close", {{"id", "fg"}}),
            (fw::Json{{"closed", true}, {"inFlight", false}, {"ok", true}}));
  audit = answer("dock_audit", fw::Json::object());
  EXPECT_FALSE(view_in_audit(audit, "carrier_fg")) << audit.dump();
  EXPECT_FALSE(view_in_audit(audit, "carrier_fg:doc")) << audit.dump();
  ASSERT_TRUE(wait_for(
      [&] {
        auto events = dock_events(reports());
        return !events.empty() && events.back()["live"] == fw::Json::array({"nationallife"}) &&
               events.back()["active"] == "nationallife";
      },
      std::chrono::seconds(10)));
}

class DockRoutingE2ETest : public DockE2ETest {
 protected:
  // Queues one window.open for a tab of F&G and waits for the page's report.
  fw::Json open_from(const std::string& tab, const std::string& url) {
    devserver::queue_portal_action("fg", tab, fw::Json{{"open", url}});
    std::optional<fw::Json> got;
    EXPECT_TRUE(wait_for(
        [&] {
          for (auto& r : reports_of("opened"))
            if (text(r, "url") == url && text(r, "tab") == tab) return (got = r).has_value();
          return false;
        },
        std::chrono::seconds(20)))
        << "no page ran window.open(" << url << ")";
    return got.value_or(fw::Json::object());
  }
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (auto& r : records("new-window")) out.push_back(r.value("action", ""));
    return out;
  }
};

TEST_F(DockRoutingE2ETest, WindowOpenFromAPortalGoesWhereTheAddressBelongs) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(answer("carrier_open", {{"id", "fg"}}), fw::Json(nullptr));
  ASSERT_TRUE(wait_for([&] { return portal_reported("fg", "portal"); }, kPage));
  // F&G pages may open windows without a gesture.
  ASSERT_TRUE(wait_for([&] { return !records("popup-auto").empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(records("popup-auto")[0],
            (fw::Json{{"carrier", "fg"}, {"on", true}, {"tab", "portal"}}));

  // No carrier's address: refused, the page gets no window.
  EXPECT_EQ(open_from("portal", "http://127.0.0.2:9/elsewhere").value("got", true), false);
  EXPECT_EQ(actions(), (std::vector<std::string>{"denied"}));

  // Another portal page: loaded in the requesting tab itself.
  devserver::queue_portal_action("fg", "portal",
                                 fw::Json{{"open", "http://localhost:3000/portal/fg/second"}});
  ASSERT_TRUE(
      wait_for([&] { return portal_reported("fg", "portal", "/portal/fg/second"); }, kPage));
  EXPECT_EQ(actions().back(), "into-carrier");

  // An e-signature step from the document tab goes back to the portal tab,
  // and the page is handed a stand-in window that stays blank.
  EXPECT_EQ(answer("carrier_tab", {{"id", "fg"}, {"tab", "doc"}})["ok"], true);
  ASSERT_TRUE(wait_for([&] { return portal_reported("fg", "doc"); }, kPage));
  const std::string esign = "https://127.0.0.1:3443/egapp/esign/clientsign?case=1";
  EXPECT_EQ(open_from("doc", esign).value("got", false), true);
  ASSERT_TRUE(wait_for([&] { return actions().size() >= 4; }, std::chrono::seconds(10)))
      << read_file(log_file());
  const auto routed = actions();
  EXPECT_EQ(std::vector<std::string>(routed.begin() + 2, routed.begin() + 4),
            (std::vector<std::string>{"into-portal-tab", "stand-in"}));
  EXPECT_EQ(records("new-window")[3]["label"], "standin-fg-1");
  fw::Json state = answer("dock_state", fw::Json::object());
  EXPECT_EQ(state["tabActive"]["fg"], "portal");

  // A PDF of a carrier opens in the document tab, in front, with a stand-in.
  const std::string pdf = "https://localhost:3443/docs/statement.pdf";
  EXPECT_EQ(open_from("doc", pdf).value("got", false), true);
  ASSERT_TRUE(wait_for(
      [&] {
        auto a = actions();
        return std::find(a.begin(), a.end(), "into-doc-tab") != a.end() &&
               std::count(a.begin(), a.end(), "stand-in") == 2;
      },
      std::chrono::seconds(10)))
      << read_file(log_file());
  state = answer("dock_state", fw::Json::object());
  EXPECT_EQ(state["tabActive"]["fg"], "doc");
  // Both stand-ins were asked to load the address and refused it.
  ASSERT_TRUE(wait_for(
      [&] {
        auto a = actions();
        return std::count(a.begin(), a.end(), "stand-in-kept-blank") >= 2;
      },
      std::chrono::seconds(10)))
      << read_file(log_file());
  for (auto& r : records("new-window")) {
    if (r.contains("url")) {
      EXPECT_EQ(r["url"].get<std::string>().find("clientsign"), std::string::npos) << r.dump();
    }
  }
  // No window of the shell's own appeared on screen.
  auto all = windows();
  ASSERT_TRUE(all);
  int ours = 0;
  for (const auto& w : *all) ours += w.title == kWindowTitle;
  EXPECT_EQ(ours, 1);
}

class DockZoomE2ETest : public DockE2ETest {};

TEST_F(DockZoomE2ETest, TheZoomKeepsThePlacement) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(answer("carrier_open", {{"id", "amer"}}), fw::Json(nullptr));
  ASSERT_TRUE(wait_for([&] { return portal_reported("amer", "portal"); }, kPage));
  EXPECT_EQ(answer("carrier_place", {{"x", 100}, {"y", 50}, {"w", 400}, {"h", 300}}),
            fw::Json(nullptr));
  EXPECT_EQ(answer("adjust_zoom", {{"delta", 1}}), 1.1);
  // The cockpit measures in its zoomed pixels, so the dock grows with it.
  ASSERT_TRUE(wait_for(
      [&] {
        auto g = geometry_of("carrier_amer");
        return g && (*g)["pos_phys"] == fw::Json::array({110, 83}) &&
               (*g)["size_phys"] == fw::Json::array({440, 330});
      },
      std::chrono::seconds(10)))
      << read_file(data_folder() / "geometry.log");
  EXPECT_EQ(read_file(data_folder() / "zoom-level"), "1.1");
  EXPECT_EQ(answer("get_zoom_level", fw::Json::object()), 1.1);
  EXPECT_EQ(answer("adjust_zoom", {{"delta", -1}}), 1.0);
  ASSERT_TRUE(wait_for(
      [&] {
        auto g = geometry_of("carrier_amer");
        return g && (*g)["pos_phys"] == fw::Json::array({100, 78});
      },
      std::chrono::seconds(10)));
}

// What one run wrote, the next one starts from: the remembered carrier's
// portal opens at start and the saved zoom is applied.
TEST_F(DockZoomE2ETest, TheRememberedCarrierAndZoomAreWhereTheNextRunStarts) {
  fs::create_directories(data_folder());
  std::ofstream(data_folder() / "dock-active") << "amer";
  std::ofstream(data_folder() / "zoom-level") << "1.2";
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_for([&] { return portal_reported("amer", "portal"); }, kPage))
      << "the remembered portal did not open";
  const fw::Json state = answer("dock_state", fw::Json::object());
  EXPECT_EQ(state["active"], "amer");
  EXPECT_EQ(state["live"], fw::Json::array({"amer"}));
  EXPECT_EQ(answer("get_zoom_level", fw::Json::object()), 1.2);
  ASSERT_TRUE(wait_for([&] { return !records("zoom-applied").empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(records("zoom-applied")[0]["factor"], 1.2);
}

}  // namespace
}  // namespace e2e
