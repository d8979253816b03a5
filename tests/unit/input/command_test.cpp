// trusted_input end to end on the headless backend: the geometry and dry
// run, delivery by each road, and the tests made before every step.
#include "dock/services.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"
#include "input/front_window.h"
#include "input/roads.h"
#include "input/services.h"
#include "support/dock_internals.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/private_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The part after the underscore is the carrier's id, the same text that the dock state holds in
// active.
constexpr const char* kLabel = "carrier_nationallife";
constexpr const char* kPage = "https://www.nationallife-agents.test/agent/case";
// The host part of kPage. plan() names it in the plans it builds, so a test that moves the view to
// another host has to write its plan by hand.
constexpr const char* kHost = "www.nationallife-agents.test";

// Gives each test a window with the calling portal visible, active and focused, so that a plain
// click plan is delivered unless the test changes something. The window stands at (100, 50) on the
// screen, the view at (300, 80) inside it with 600 by 500 points, and the zoom is 1.25. A page
// point (x, y) therefore lands on the screen at (400 + 1.25x, 130 + 1.25y), rounded to whole
// pixels.
class TrustedInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The private environment goes in before the app is created and is taken out after it in
    // TearDown, so the app lives wholly inside it.
    env_ = std::make_unique<fw::ScopedEnv>(test_support::make_private_env(root_));
    fw::AppSpec s;
    s.info = {"Zav Helmora Staging", "0.1.89", "com.orvanel.helmora.desktop.staging"};
    app_ = fw::HeadlessApp::create(s);
    {
      // The block keeps the dock's lock short: it is released before the window and the view are
      // built.
      auto d = dock::state(*app_).DOCK.lock();
      *d = dock::Dock{};
      d->active = "nationallife";
      d->visible = true;
    }
    dock::set_sim_zoom(*app_, 1.25);
    auto w = app_->create_window({.label = "main", .title = "t", .width = 1000, .height = 700});
    ASSERT_TRUE(w);
    fw::WebviewOptions o;
    o.label = kLabel;
    o.url = kPage;
    o.bounds = {300, 80, 600, 500};
    auto v = (*w)->add_webview(std::move(o));
    ASSERT_TRUE(v);
    // The window hands back the general webview type; the tests need the headless one for its
    // responders, its bounds and its text scale.
    view_ = std::dynamic_pointer_cast<fw::HeadlessWebview>(*v);
    app_->pump();
    app_->input().set_origin({100, 50});
    (void)view_->focus();  // the agent worked in the portal last
    answer_page({{"tag", "input"}, {"type", "text"}});
  }
  void TearDown() override {
    app_->exit(0);
    app_.reset();
    env_.reset();
  }

  // What the page says lies at any point and has the focus.
  void answer_page(const fw::Json& at,
                   const fw::Json& focused = {{"tag", "input"}, {"type", "text"}}) {
    // The two questions put to the page are told apart by the script's text: the one that holds
    // elementFromPoint gets at, anything else gets focused. Both values are captured by copy
    // because the responder outlives this call.
    view_->set_eval_responder([at, focused](const std::string& script) -> fw::Result<fw::Json> {
      return script.find("elementFromPoint") != std::string::npos ? at : focused;
    });
  }

  // Runs the command on its own thread, as the task runtime would, while
  // this thread plays the main loop.
  fw::Json run(const fw::Json& plan, const std::string& label = kLabel,
               const std::string& page = kPage) {
    // The command waits for jobs that the main thread runs. Called directly on this thread it
    // would wait for a loop that nobody turns.
    std::atomic<bool> done{false};
    fw::Json out;
    std::thread t([&] {
      fw::Caller caller{"main", label, fw::CallerOrigin::from_url(page, fw::kLocalScheme)};
      auto r = input::command::trusted_input(*app_, caller, plan);
      // A refusal is an ordinary object with ok false. An error result has no such object, so it
      // is turned into a bare JSON string.
      out = r ? *r : fw::Json(r.error());
      done = true;
    });
    // This is an EXPECT because leaving before the join would destroy a joinable thread, which
    // ends the process. out is read after the join, when the worker can no longer write it.
    EXPECT_TRUE(app_->pump_until([&] { return done.load(); }, 20s));
    t.join();
    return out;
  }

  std::vector<fw::Json> records(const std::string& kind) const {
    return test_support::logged(root_ / "evidence", kind);
  }
  // Turns the posted events into short strings that tests can compare as a list, such as "system
  // move 413,155" or "system char-down 65". System presses carry no position since the move before
  // them gives it; widget events show theirs on both press and release.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& e : app_->input().sent()) {
      std::string s = e.road + " " + e.what;
      if (e.what == "move" || e.road == "widget")
        s += " " + std::to_string(int(e.x)) + "," + std::to_string(int(e.y));
      if (e.what.starts_with("key")) s += " " + std::to_string(e.keysym);
      if (e.what.starts_with("char")) s += " " + std::to_string(std::uint32_t(e.c));
      out.push_back(s);
    }
    return out;
  }

  // extra is merged in last, so a key it shares with the base plan replaces the base value.
  static fw::Json plan(fw::Json steps, const fw::Json& extra = fw::Json::object()) {
    fw::Json p = {{"host", kHost}, {"steps", std::move(steps)}};
    p.update(extra);
    return p;
  }
  static fw::Json click(double x, double y) {
    // The kind is the plan's own claim about the target. The command holds it against what the
    // page reports at that point.
    return {{"op", "click"}, {"kind", "field"}, {"x", x}, {"y", y}};
  }

  // Gives null when the view could not be added, after marking the test as failed.
  std::shared_ptr<fw::HeadlessWebview> add_view(const std::string& label, const std::string& url,
                                                fw::Rect bounds) {
    fw::WebviewOptions o;
    o.label = label;
    o.url = url;
    o.bounds = bounds;
    auto v = app_->window("main")->add_webview(std::move(o));
    EXPECT_TRUE(v);
    app_->pump();
    return v ? std::dynamic_pointer_cast<fw::HeadlessWebview>(*v) : nullptr;
  }

  // Members are built in this order and destroyed in reverse: root_ is read from tmp_, so tmp_ has
  // to come first, and the folder outlasts everything that writes into it.
  test_support::TempDir tmp_{"zav-input"};
  const fs::path root_ = tmp_.path();
  std::unique_ptr<fw::ScopedEnv> env_;
  std::shared_ptr<fw::HeadlessApp> app_;
  std::shared_ptr<fw::HeadlessWebview> view_;
};

// The point works out as 400 + 10.2 × 1.25 = 412.75, reported as 413, and 130 + 20 × 1.25 = 155.
// The typed text is an e followed by a combining accent: one letter to the eye, three bytes, and
// two code points, which is what typed_chars counts.
TEST_F(TrustedInputTest, DryRunSummaryFromTheMeasuredGeometry) {
  // Hidden dock: a dry run still answers and posts nothing.
  dock::state(*app_).DOCK.lock()->visible = false;
  auto out = run(plan(
      {click(10.2, 20), {{"op", "type"}, {"text", "e\xCC\x81"}}, {{"op", "key"}, {"key", "F5"}}},
      {{"dry_run", true}}));
  EXPECT_EQ(
      fw::dump_json(out),
      R"j({"cleared":true,"dry_run":true,"ok":true,"summary":{"clicks":1,"keys":["F5"],)j"
      R"j("points":[{"css_x":10.2,"css_y":20.0,"screen_x":413.0,"screen_y":155.0}],"typed_chars":2,"zoom":1.25}})j");
  EXPECT_TRUE(app_->input().sent().empty());
  auto recs = records("trusted-input-dry-run");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["label"], kLabel);
  EXPECT_EQ(recs[0]["summary"], out["summary"]);
  // "true" as text is no dry run: delivery refuses the hidden dock.
  out = run(plan({click(1, 1)}, {{"dry_run", "true"}}));
  EXPECT_EQ(out["detail"],
            "this carrier is not the one on screen, so a real click could land in another window");
}

// A dry run needs the view's bounds too, so it fails like a delivery would. The reason is
// unreachable and not refused, and neither kind of record is written.
TEST_F(TrustedInputTest, GeometryThatCannotBeReadIsUnreachableWithoutARecord) {
  view_->set_bounds_unreadable(true);
  auto out = run(plan({click(1, 1)}, {{"dry_run", true}}));
  EXPECT_EQ(
      fw::dump_json(out),
      R"j({"detail":"the window geometry could not be read","ok":false,"reason":"unreachable"})j");
  EXPECT_TRUE(records("trusted-input-refused").empty());
  EXPECT_TRUE(records("trusted-input-dry-run").empty());
}

TEST_F(TrustedInputTest, SystemRoadPostsClicksTextAndKeysInOrder) {
  // The é takes two bytes in UTF-8 but is one character, 233, so it gives one down and up pair.
  // The blanks around Enter are dropped before the key is looked up.
  auto out = run(plan({click(10, 20),
                       {{"op", "type"}, {"text", "A\xC3\xA9"}},
                       {{"op", "key"}, {"key", " Enter "}}}));
  ASSERT_EQ(out["ok"], true) << out.dump();
  EXPECT_EQ(out["road"], "pid");
  EXPECT_EQ(out["delivered"], "cgevent");
  // Hits are listed per click: the text and the key leave no entry.
  EXPECT_EQ(fw::dump_json(out["hits"]), R"j([{"road":"pid","wn":null}])j");
  // (100 + 300 + 10 × 1.25, 50 + 80 + 20 × 1.25) at scale 1, on the whole
  // pixel the pointer goes to.
  EXPECT_EQ(sent(), (std::vector<std::string>{"system move 413,155", "system down", "system up",
                                              "system char-down 65", "system char-up 65",
                                              "system char-down 233", "system char-up 233",
                                              "system key-down 65293", "system key-up 65293"}));
  // The page was asked in the shell's world only.
  EXPECT_TRUE(view_->evals().empty());
  // One question for the click point and one for the focused element before typing. The key step
  // asks the page nothing.
  EXPECT_EQ(view_->shell_world_evals().size(), 2u);
  auto recs = records("trusted-input");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["ok"], true);
  EXPECT_EQ(recs[0]["hits"], out["hits"]);
  EXPECT_FALSE(recs[0].dump().find("A\xC3\xA9") != std::string::npos) << "typed text in the log";
}

// The window road presses the view's widget directly instead of moving the pointer. The test then
// checks what follows a press the widget does not take, and that the environment variable outranks
// the plan's mac_road.
TEST_F(TrustedInputTest, WindowRoadClicksTheWidgetAndTheEnvironmentChoosesTheRoad) {
  auto out = run(plan({click(10, 20)}, {{"mac_road", "nsevent"}}));
  ASSERT_EQ(out["ok"], true) << out.dump();
  EXPECT_EQ(out["road"], "nsevent");
  // What the widget says it hit is the backend's own; where and by which
  // road and window are the plan's.
  fw::Json hits = out["hits"];
  ASSERT_EQ(hits.size(), 1u) << hits.dump();
  hits[0].erase("hit");
  hits[0].erase("hit_dock");
  // The hit's position counts from the window: 300 + 12.5, rounded to 313, and 80 + 25 = 105. The
  // widget events below count from the view's own corner instead.
  EXPECT_EQ(fw::dump_json(hits), R"j([{"at":[313.0,105.0],"road":"nsevent","wn":44040193}])j");
  // 12.5 goes to the whole point the press really lands on.
  EXPECT_EQ(sent(), (std::vector<std::string>{"widget down 13,25", "widget up 13,25"}));

  // A press the widget does not take falls back to the system road.
  app_->input().clear();
  // The text given here does not reach the answer: the hit carries the command's own wording, and
  // the system road's press follows as a second hit.
  app_->input().set_widget_error("no");
  out = run(plan({click(10, 20)}, {{"mac_road", "nsevent"}}));
  EXPECT_EQ(
      fw::dump_json(out["hits"]),
      R"j([{"error":"the dock view has no window","road":"nsevent"},{"road":"cgwin","wn":44040193}])j");

  // The value is accepted with blanks around it and in any mix of cases. An unknown value, as in
  // the last run, is passed over and the plan's own road holds.
  env_->set("ZAV_MACCLICK52", " NSEvent ");
  app_->input().set_widget_error("");
  out = run(plan({click(1, 1)}, {{"mac_road", "cgwin"}}));
  EXPECT_EQ(out["road"], "nsevent");
  env_->set("ZAV_MACCLICK52", "bogus");
  out = run(plan({click(1, 1)}, {{"mac_road", "cgwin"}}));
  EXPECT_EQ(out["road"], "cgwin");
}

// Each case spoils one condition of a plan that would otherwise go out, and expects the matching
// text with no event posted. Two plans open with a good click and have their fault in the second
// step; that first click must not go out either, so the plan is tested as a whole before delivery.
TEST_F(TrustedInputTest, RefusedBeforeAnythingIsPosted) {
  // The view's edges count as outside: 480 × 1.25 = 600 is just its width and 400 × 1.25 = 500
  // just its height. In the cut-off case 570 × 1.25 = 712.5 is inside the 900-point view, but 300
  // + 712.5 passes the window's width of 1000.
  const struct {
    const char* what;
    std::function<void()> arrange;
    fw::Json plan;
    std::string detail;
  } cases[] = {
      {"dock hidden", [this] { dock::state(*app_).DOCK.lock()->visible = false; },
       plan({click(1, 1)}),
       "this carrier is not the one on screen, so a real click could land in another window"},
      {"another carrier active", [this] { dock::state(*app_).DOCK.lock()->active = "fg"; },
       plan({click(1, 1)}),
       "this carrier is not the one on screen, so a real click could land in another window"},
      {"a key the channel does not send", [] {},
       plan({click(1, 1), {{"op", "key"}, {"key", "f5"}}}),
       "this channel does not send the key f5"},
      {"a button declared as a field",
       [this] {
         // The plan still calls the target a field; the page's answer overrules it.
         answer_page({{"tag", "button"}});
       },
       plan({click(1, 1)}), "a synthesised click may focus a field only, never a button or a link"},
      {"a submit input",
       [this] {
         answer_page({{"tag", "input"}, {"type", "submit"}});
       },
       plan({click(1, 1)}), "a synthesised click may focus a field only, never a button or a link"},
      {"typing into a password field",
       [this] {
         // The two answers differ so that the refusal can come from the focused element alone,
         // which is where typed text would go.
         answer_page({{"tag", "input"}}, {{"tag", "input"}, {"type", "password"}});
       },
       plan({{{"op", "type"}, {"text", "abc"}}}), "a password is never typed by machine"},
      {"typing into a texted-code field",
       [this] {
         // No type is given here, so the autocomplete value is what has to mark the field.
         answer_page({{"tag", "input"}}, {{"tag", "input"}, {"autocomplete", "one-time-code"}});
       },
       plan({{{"op", "type"}, {"text", "123456"}}}), "a texted code is never entered by machine"},
      {"a page that does not answer",
       [this] {
         // A failed question counts as a refusal, since nothing then shows that the point is a
         // field.
         view_->set_eval_responder(
             [](const std::string&) -> fw::Result<fw::Json> { return fw::err("gone"); });
       },
       plan({click(1, 1)}), "the page did not say what lies at the click point"},
      {"the window not active", [this] { app_->input().set_active(false); }, plan({click(1, 1)}),
       "the shell window is not active, so the rest of the plan was not posted"},
      // The visible part of the view ends at 300 + 600 and 80 + 500 (zoom 1.25).
      {"a click beside the view", [] {}, plan({click(1, 1), click(480, 20)}),
       "a click point lies outside the portal on screen, so a real click could land in another "
       "window"},
      {"a click below the view", [] {}, plan({click(10, 400)}),
       "a click point lies outside the portal on screen, so a real click could land in another "
       "window"},
      {"a view cut off by the window's edge",
       [this] {
         (void)view_->set_bounds({300, 80, 900, 500});
       },
       plan({click(570, 20)}),
       "a click point lies outside the portal on screen, so a real click could land in another "
       "window"},
      {"typing while the cockpit has the keyboard",
       [this] { app_->input().set_keyboard_focus("cockpit"); },
       plan({{{"op", "type"}, {"text", "abc"}}}),
       "the keyboard focus is not in the calling portal, so the rest of the plan was not posted"},
      {"a key while the cockpit has the keyboard",
       [this] { app_->input().set_keyboard_focus("cockpit"); },
       plan({{{"op", "key"}, {"key", "enter"}}}),
       "the keyboard focus is not in the calling portal, so the rest of the plan was not posted"},
      // The page's own world claims a field everywhere; the shell's world sees the button.
      {"a page that lies about the element at the point",
       [this] {
         view_->set_shell_world_responder([](const std::string& script) -> fw::Result<fw::Json> {
           return script.find("elementFromPoint") != std::string::npos ? fw::Json{{"tag", "button"}}
                                                                       : fw::Json{{"tag", "input"}};
         });
       },
       plan({click(1, 1)}), "a synthesised click may focus a field only, never a button or a link"},
      {"a page that hides its password field",
       [this] {
         // The page's own world goes on answering with a text field, so the refusal shows which of
         // the two worlds is believed.
         view_->set_shell_world_responder([](const std::string&) -> fw::Result<fw::Json> {
           return fw::Json{{"tag", "input"}, {"type", "password"}};
         });
       },
       plan({{{"op", "type"}, {"text", "abc"}}}), "a password is never typed by machine"},
      {"typing into a frame the probe cannot see into",
       [this] {
         // An empty tag with unseen set stands for an element whose kind is unknown, and typing is
         // refused for it as for a password.
         answer_page({{"tag", "input"}}, {{"tag", ""}, {"unseen", true}});
       },
       plan({{{"op", "type"}, {"text", "abc"}}}),
       "a field in a frame the shell cannot see into is never typed into by machine"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The cases share one app, so each starts from the same good state. A new case whose arrange
      // changes anything else needs that put back here as well.
      auto d = dock::state(*app_).DOCK.lock();
      d->active = "nationallife";
      d->visible = true;
    }
    answer_page({{"tag", "input"}, {"type", "text"}});
    // With no responder of its own the shell's world gets the answers of the ordinary one, as in
    // most of these cases.
    view_->set_shell_world_responder(nullptr);
    (void)view_->set_bounds({300, 80, 600, 500});
    app_->input().set_active(true);
    app_->input().set_keyboard_focus(kLabel);
    app_->input().clear();
    c.arrange();
    auto out = run(c.plan);
    EXPECT_EQ(out["ok"], false);
    EXPECT_EQ(out["reason"], "refused");
    EXPECT_EQ(out["detail"], c.detail) << out.dump();
    // The streamed text is worked out only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(app_->input().sent().empty()) << sent().front();
  }
}

TEST_F(TrustedInputTest, CarrierSwitchedAwayMidPlanStops) {
  // The hook runs on each posted system event. Acting on the release lets the first click finish
  // and changes the state just before the next step is tested.
  app_->input().on_system_event([this](const fw::SentInput& e) {
    if (e.what == "up")
      dock::state(*app_).DOCK.lock()->active =
          "fg";  // the agent switches carriers after the first click
  });
  auto out = run(plan({click(1, 1), {{"op", "type"}, {"text", "abc"}}, click(2, 2)}));
  EXPECT_EQ(out["ok"], false);
  EXPECT_EQ(out["detail"], "the carrier on screen changed, so the rest of the plan was not posted");
  // The click at (1, 1) lands at 401.25 and 131.25, so on pixel 401,131. It stays posted; the text
  // and the second click do not follow.
  EXPECT_EQ(sent(), (std::vector<std::string>{"system move 401,131", "system down", "system up"}));
  auto recs = records("trusted-input");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["ok"], false);
  // The record has no hits although one click went out: a run that stops early reports its reason
  // and not what it had done.
  EXPECT_TRUE(recs[0]["hits"].is_null());
}

TEST_F(TrustedInputTest, OnlyTheTabOnScreenPlansAndOnlyInsideItself) {
  // The carrier's doc tab, parked beside the window while its portal is shown.
  constexpr const char* kDoc = "carrier_nationallife:doc";
  // The x of 1032 lies past the window's width of 1000. The page is the same as the portal's, so
  // the label alone decides which tab is calling.
  add_view(kDoc, kPage, {1032, 28, 600, 500});
  auto out = run(plan({click(10, 20)}), kDoc);
  EXPECT_EQ(out["detail"],
            "this carrier is not the one on screen, so a real click could land in another window");
  EXPECT_TRUE(app_->input().sent().empty()) << sent().front();
  auto recs = records("trusted-input-refused");
  // The newest record is the one compared, as the log may hold others before it.
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(
      fw::dump_json(recs.back()),
      R"j({"active":"nationallife","label":"carrier_nationallife:doc","tab":"portal","visible":true,"why":"dock not on screen"})j");

  // An identity press on the vendor's forms host gets the same point test.
  constexpr const char* kForms = "https://igo.ipipeline-eapp.test/forms/esign";
  ASSERT_TRUE(app_->navigate(kLabel, kForms).value_or(false));
  // The press is aimed at y 600, which is 600 × 1.25 = 750 points down a view that is 500 high.
  const fw::Json press = {
      {"op", "click"}, {"kind", "identity_confirm"}, {"name", "Yes"}, {"x", 10}, {"y", 600}};
  // Built without plan(), because the view is now on another host and the plan has to name that
  // one.
  out = run({{"host", "igo.ipipeline-eapp.test"}, {"steps", {press}}}, kLabel, kForms);
  EXPECT_EQ(out["detail"],
            "a click point lies outside the portal on screen, so a real click could land in "
            "another window")
      << out.dump();
  EXPECT_TRUE(app_->input().sent().empty()) << sent().front();
}

// The engine zooms the portal's page by the desktop's text scale on top of
// the shell's zoom (1.25 here): every click is pressed, and summed up, at
// the page point times both.
TEST_F(TrustedInputTest, ClicksCountTheEnginesTextScale) {
  // system and widget hold the events expected on each road, and the screen values are what the
  // summary must report. Fractions go to the nearest whole, with halves upward: 130 + 37.5 gives
  // 168, and 130 + 12.5 gives 143.
  struct Case {
    const char* name;
    double text;
    std::vector<std::string> system, widget;
    double screen_x, screen_y;
  };
  const Case cases[] = {
      // (100 + 300 + 10 × 1.875, 50 + 80 + 20 × 1.875)
      {"large text",
       1.5,
       {"system move 419,168", "system down", "system up"},
       {"widget down 19,38", "widget up 19,38"},
       419,
       168},
      // (100 + 300 + 10 × 0.625, 50 + 80 + 20 × 0.625)
      {"small text on a 2x desktop",
       0.5,
       {"system move 406,143", "system down", "system up"},
       {"widget down 6,13", "widget up 6,13"},
       406,
       143},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view_->set_text_scale(c.text);
    app_->input().clear();
    auto out = run(plan({click(10, 20)}));
    ASSERT_EQ(out["ok"], true) << out.dump();
    EXPECT_EQ(sent(), c.system);
    // The summary gives the product of both factors, 1.25 × 1.5 = 1.875 for large text, and not
    // the shell's zoom alone.
    EXPECT_DOUBLE_EQ(out["summary"]["zoom"].get<double>(), 1.25 * c.text);
    EXPECT_EQ(out["summary"]["points"][0]["screen_x"], c.screen_x);
    EXPECT_EQ(out["summary"]["points"][0]["screen_y"], c.screen_y);
    app_->input().clear();
    out = run(plan({click(10, 20)}, {{"mac_road", "nsevent"}}));
    ASSERT_EQ(out["ok"], true) << out.dump();
    EXPECT_EQ(sent(), c.widget);
  }
  // A point that lies inside the view only without the text scale is
  // refused before anything moves: 400 × 1.875 passes the view's 600 points.
  view_->set_text_scale(1.5);
  app_->input().clear();
  // By the shell's zoom alone the point would pass, since 400 × 1.25 = 500 is inside the view's
  // 600.
  auto out = run(plan({click(400, 10)}));
  EXPECT_EQ(out["ok"], false) << out.dump();
  EXPECT_TRUE(app_->input().sent().empty()) << sent().front();
}

// The page is asked what lies where the press lands: a whole pixel of the
// screen, or a whole point of the view, worked back to the page. Here a
// field ends at page x 10.5 and a button begins; a click asked at 10.4 is
// pressed at the pixel 416 (400 + 10.4 × 1.5 = 415.6), which is page x
// 10.67, on the button; one asked at 10.2 lands at 415, page x 10.
TEST_F(TrustedInputTest, TheFieldIsCheckedWhereThePressLands) {
  // A shell zoom of 1 leaves the text scale as the single factor, which keeps the sums below easy
  // to follow.
  dock::set_sim_zoom(*app_, 1.0);
  view_->set_text_scale(1.5);
  std::vector<double> asked;
  view_->set_eval_responder([&asked](const std::string& script) -> fw::Result<fw::Json> {
    // Questions about the focused element are answered but not counted, so asked holds click
    // points only.
    if (script.find("elementFromPoint") == std::string::npos)
      return fw::Json{{"tag", "input"}, {"type", "text"}};
    // The script ends with its point: ...})(x,y)
    const double x = std::strtod(script.c_str() + script.rfind('(') + 1, nullptr);
    // The parse stops at the comma, so this is the x of the point alone.
    asked.push_back(x);
    if (x < 10.5) return fw::Json{{"tag", "input"}, {"type", "text"}};
    return fw::Json{{"tag", "input"}, {"type", "submit"}};
  });
  // landing is the page x the probe must ask about. For 10.4 the press goes to 15.6, rounded to
  // 16, and 16 / 1.5 = 10.67; for 10.2 it goes to 15.3, rounded to 15, and 15 / 1.5 = 10. Both
  // roads agree because the view's corner is on a whole pixel.
  struct Case {
    const char* name;
    fw::Json extra;
    double x;
    bool ok;
    double landing;
  };
  const Case cases[] = {
      {"system road, onto the button", fw::Json::object(), 10.4, false, 16.0 / 1.5},
      {"system road, on the field", fw::Json::object(), 10.2, true, 10.0},
      {"window road, onto the button", {{"mac_road", "nsevent"}}, 10.4, false, 16.0 / 1.5},
      {"window road, on the field", {{"mac_road", "nsevent"}}, 10.2, true, 10.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    app_->input().clear();
    auto out = run(plan({click(c.x, 20)}, c.extra));
    EXPECT_EQ(out["ok"], c.ok) << out.dump();
    ASSERT_EQ(asked.size(), 1u);
    // The point has passed through division and through the script's text, so it is compared with
    // a small tolerance.
    EXPECT_NEAR(asked[0], c.landing, 1e-9);
    if (!c.ok) {
      EXPECT_EQ(out["detail"],
                "a synthesised click may focus a field only, never a button or a link");
      EXPECT_TRUE(app_->input().sent().empty()) << sent().front();
    }
  }
}

// Calls the delivery directly, past the tests the command makes on the whole plan, to show that
// the system road checks each point itself.
TEST_F(TrustedInputTest, SystemRoadNeverMovesThePointerBesideTheView) {
  // The geometry is written by hand and does not count the window's place on the screen: 300 + 10
  // and 80 + 10 give the move to 310,90.
  input::TrustGeom geom;
  geom.view_x = 300;
  geom.view_y = 80;
  geom.visible = {300, 80, 600, 500};
  std::vector<input::TrustStep> steps(2);
  steps[0].x = 10;
  steps[0].y = 10;
  steps[1].x = 600;  // 300 + 600 is the view's right edge
  steps[1].y = 10;
  // The last argument is the check made before each step. With none given, the bounds test inside
  // the call is what stops the second click.
  auto out = input::cg_execute(*app_, steps, geom, input::MacClickRoad::Pid, view_, nullptr);
  // hits is empty on an error even though the first click was posted, as the events below show.
  EXPECT_FALSE(out.hits);
  EXPECT_EQ(out.error,
            "the click point lies outside the calling view, so the pointer was not moved");
  EXPECT_EQ(sent(), (std::vector<std::string>{"system move 310,90", "system down", "system up"}));
}

TEST_F(TrustedInputTest, WindowMovedMidPlanStops) {
  // The plan's points were measured with the window at x 100. Once it stands at 400, the second
  // click would land 300 pixels to the left of its place in the portal.
  app_->input().on_system_event([this](const fw::SentInput& e) {
    if (e.what == "up") app_->input().set_origin({400, 50});  // the agent drags the window
  });
  auto out = run(plan({click(1, 1), click(2, 2)}));
  EXPECT_EQ(out["detail"],
            "the window or the portal moved, so the rest of the plan was not posted");
  EXPECT_EQ(sent(), (std::vector<std::string>{"system move 401,131", "system down", "system up"}));
}

// The carrier stays the same here and only its tab changes, so comparing the active carrier would
// not notice it. The stop has its own text for that reason.
TEST_F(TrustedInputTest, TabSwitchedMidPlanStops) {
  add_view("carrier_nationallife:doc", kPage, {1032, 28, 600, 500});
  app_->input().on_system_event([this](const fw::SentInput& e) {
    // The agent opens the carrier's doc tab after the first click.
    if (e.what == "up") dock::state(*app_).DOCK.lock()->tab_active["nationallife"] = "doc";
  });
  auto out = run(plan({click(1, 1), click(2, 2)}));
  EXPECT_EQ(out["detail"], "the tab on screen changed, so the rest of the plan was not posted");
  EXPECT_EQ(sent(), (std::vector<std::string>{"system move 401,131", "system down", "system up"}));
}

// One plan is held in mid-delivery while ten more arrive. Two of those may wait for their turn and
// eight are refused at once, so the runtime keeps a thread for other commands.
TEST_F(TrustedInputTest, PlansSentInALoopDoNotHoldTheRuntime) {
  // Shared with the tasks, which may outlive a failed test's body.
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    // held tells that the first plan has been stopped in its hook; release lets it go on. Both are
    // read and written under mu.
    bool held = false, release = false;
    std::vector<fw::Json> answers;
    void let_go() {
      {
        std::lock_guard lock(mu);
        release = true;
      }
      cv.notify_all();
    }
    std::size_t answered() {
      std::lock_guard lock(mu);
      return answers.size();
    }
  };
  auto st = std::make_shared<State>();
  // Lets the held plan go on every way out of the test, a failed ASSERT included. Otherwise its
  // thread would stay in the hook's wait with nothing left to wake it.
  struct LetGo {
    std::shared_ptr<State> st;
    ~LetGo() { st->let_go(); }
  } let_go{st};
  // The first plan is held in the middle of its delivery.
  app_->input().on_system_event([st](const fw::SentInput& e) {
    if (e.what != "up") return;
    std::unique_lock lock(st->mu);
    // held stays true from the first stop on, so the releases of later plans pass straight
    // through.
    if (st->held) return;
    st->held = true;
    st->cv.notify_all();
    // The wait gives up mu while it sleeps, so the test can still count the answers.
    st->cv.wait(lock, [&] { return st->release; });
  });
  auto send_plan = [&] {
    // The task holds the app weakly, so one still queued at the end of the test does not keep the
    // app alive.
    std::weak_ptr<fw::HeadlessApp> weak = app_;
    ASSERT_TRUE(app_->runtime().spawn([st, weak] {
      auto app = weak.lock();
      if (!app) return;
      fw::Caller caller{"main", kLabel, fw::CallerOrigin::from_url(kPage, fw::kLocalScheme)};
      auto r = input::command::trusted_input(*app, caller, plan({click(1, 1)}));
      // Locked after the command has returned: taking mu earlier would block the hook and the
      // count while a plan is under way.
      std::lock_guard lock(st->mu);
      st->answers.push_back(r ? *r : fw::Json(r.error()));
    }));
  };
  send_plan();
  // The other plans are sent once the first is known to be in delivery. Sent sooner, one of them
  // might take its place.
  ASSERT_TRUE(app_->pump_until(
      [&] {
        std::lock_guard lock(st->mu);
        return st->held;
      },
      10s));
  // The page goes on sending while the first one is delivered.
  for (int i = 0; i < 10; ++i) send_plan();
  // Another command still finds a thread of the runtime.
  auto other = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(app_->runtime().spawn([other] { *other = true; }));
  EXPECT_TRUE(app_->pump_until([&] { return other->load(); }, 5s)) << "the runtime is starved";
  // Eleven plans less the held one and the two that wait leave eight answers, and they must come
  // while the first is still held.
  EXPECT_TRUE(app_->pump_until([&] { return st->answered() >= 8; }, 5s));
  // The two at the gate have posted nothing into the held plan.
  const std::vector<std::string> one_click = {"system move 401,131", "system down", "system up"};
  // The held plan had posted its whole click before it stopped, so one click is what the list
  // shows.
  EXPECT_EQ(sent(), one_click);
  {
    std::lock_guard lock(st->mu);
    for (const auto& a : st->answers)
      EXPECT_EQ(a["detail"], "too many plans are waiting for delivery, so this one was refused")
          << a.dump();
  }
  st->let_go();
  // The held plan and the two that waited are delivered, one after another.
  ASSERT_TRUE(app_->pump_until([&] { return st->answered() == 11; }, 20s));
  // Declared after let_go, so it is released before that object's destructor takes mu again.
  std::lock_guard lock(st->mu);
  int delivered = 0;
  for (const auto& a : st->answers) delivered += a["ok"] == true;
  EXPECT_EQ(delivered, 3);
  std::vector<std::string> three_clicks;
  for (int i = 0; i < 3; ++i)
    three_clicks.insert(three_clicks.end(), one_click.begin(), one_click.end());
  // The plans are identical, so mixed delivery would show as two moves in a row or a similar break
  // in the pattern.
  EXPECT_EQ(sent(), three_clicks) << "two plans' events interleaved";
}

// A clock whose sleeps pass at once: the wait runs on the test's thread.
class SteppingClock final : public fw::Clock {
 public:
  int64_t steady_ms() const override { return now_; }
  int64_t system_ms() const override { return now_; }
  using fw::Clock::sleep_for;
  // A stop asked for beforehand makes the sleep fail without moving the time on. The using line
  // above keeps the base class's other overloads of sleep_for callable, which this override would
  // hide.
  bool sleep_for(Ms d, std::stop_token stop) const override {
    if (stop.stop_requested()) return false;
    now_ += d.count();
    return true;
  }
  // Lets a test make a step cost time without a sleep. It is const, like the clock's other
  // methods, which is why the counter is mutable.
  void advance(Ms d) const { now_ += d.count(); }

 private:
  // Atomic because the delivery's thread moves the time while the main loop's hooks read it. It
  // starts at 1000, so tests measure from a reading of their own and not from zero.
  mutable std::atomic<int64_t> now_{1000};
};

TEST_F(TrustedInputTest, EachStepIsCheckedOnceTheUIHasTakenTheEventsBeforeIt) {
  // The agent worked in the cockpit last; the plan's click moves the focus
  // into the portal, but the UI takes the system road's events late: one
  // more each time it is asked how many it still holds.
  app_->input().set_keyboard_focus("cockpit");
  std::atomic<int> untaken{0};
  app_->input().on_system_event([&](const fw::SentInput&) { ++untaken; });
  // Each question takes one event away. With the click's three events waiting, the answers are 2,
  // 1 and 0, and the focus moves into the portal at the last. Typing that was checked sooner would
  // find the cockpit holding the keyboard and be refused.
  app_->input().on_backlog([&]() -> std::size_t {
    if (untaken > 0 && --untaken == 0) app_->input().set_keyboard_focus(kLabel);
    return static_cast<std::size_t>(untaken.load());
  });
  auto out = run(plan({click(10, 20), {{"op", "type"}, {"text", "abc"}}}));
  ASSERT_EQ(out["ok"], true) << out.dump();
  // Three events for the click and a down and up for each of the three letters make nine.
  EXPECT_EQ(sent().size(), 9u) << "the text was not typed";
  // The answer waits for the last press too: until then its key stays lent.
  EXPECT_EQ(untaken.load(), 0) << "the run ended before the UI took its last presses";
}

TEST_F(TrustedInputTest, TheUIIsWaitedForWhileItTakesEventsAndNoLongerOnceItStops) {
  struct Case {
    const char* what;
    // The events the UI still holds, by the ms since the typing's first check.
    std::function<std::size_t(std::int64_t)> backlog;
    // The backlog that must remain when the typing step is checked: none if the UI kept taking
    // events, the full three if the wait was given up.
    std::size_t left_at_check;
  };
  const Case cases[] = {
      // Far beyond the wait for a UI that takes nothing.
      {"takes one event in every second",
       [](std::int64_t t) -> std::size_t {
         // Whole-number division makes this a staircase: 9 in the first second, 1 from 8000 ms,
         // and 0 from 9000 ms.
         return t >= 9000 ? 0 : static_cast<std::size_t>(9 - t / 1000);
       },
       0},
      {"takes nothing", [](std::int64_t) -> std::size_t { return 3; }, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SteppingClock clock;
    // The time counts from the first question about the backlog, and -1 marks that none has come
    // yet.
    std::atomic<std::int64_t> since{-1};
    app_->input().on_backlog([&]() -> std::size_t {
      if (since < 0) since = clock.steady_ms();
      return c.backlog(clock.steady_ms() - since);
    });
    input::TrustGeom geom;
    geom.view_x = 300;
    geom.view_y = 80;
    geom.visible = {300, 80, 600, 500};
    std::vector<input::TrustStep> steps(2);
    steps[0].x = 10;
    steps[0].y = 10;
    steps[1].kind = input::TrustStep::Kind::Type;
    steps[1].text = "a";
    std::optional<std::size_t> left;
    // The delivery calls this before a step. It notes what is still untaken when the typing comes
    // up, and the empty result lets the step go on.
    auto guard = [&](const input::TrustStep& s, bool) -> std::optional<std::string> {
      if (s.kind == input::TrustStep::Kind::Type) left = c.backlog(clock.steady_ms() - since);
      return std::nullopt;
    };
    std::atomic<bool> done{false};
    input::RunOutcome out;
    std::thread t([&] {
      out = input::cg_execute(*app_, steps, geom, input::MacClickRoad::Pid, view_, guard, clock);
      done = true;
    });
    const bool ended = app_->pump_until([&] { return done.load(); }, 20s);
    EXPECT_TRUE(ended) << "the run never ended";
    // Without the hook the backlog no longer holds the run up, so it gets a second chance to end.
    // Joining a run that is still waiting would hang the test.
    if (!ended) {
      app_->input().on_backlog(nullptr);
      app_->pump_until([&] { return done.load(); }, 20s);
    }
    t.join();
    // The run succeeds in both cases: a UI that takes nothing ends the wait but does not fail the
    // plan.
    EXPECT_TRUE(out.hits) << out.error;
    EXPECT_EQ(left, c.left_at_check);
    app_->input().clear();
  }
}

TEST_F(TrustedInputTest, TheWindowPollGivesUpOnASilentMainThreadAfterItsBound) {
  const input::FrontProbe probe = input::main_window_probe(*app_);
  // Answered while the main loop runs.
  for (bool active : {true, false}) {
    SCOPED_TRACE(active);
    app_->input().set_active(active);
    // The poll goes on another thread because its answer comes from the main loop, which this
    // thread has to turn.
    auto poll = std::async(std::launch::async, [&] { return probe.in_front(); });
    ASSERT_TRUE(
        app_->pump_until([&] { return poll.wait_for(0ms) == std::future_status::ready; }, 5s));
    EXPECT_EQ(poll.get(), active);
  }
  // Never pumped: the poll ends by its own bound, as not in front.
  app_->input().set_active(true);
  const auto t0 = std::chrono::steady_clock::now();
  auto poll = std::async(std::launch::async, [&] { return probe.in_front(); });
  ASSERT_EQ(poll.wait_for(20s), std::future_status::ready)
      << "the poll waits for a silent main thread";
  // False although the window was just set active, because nobody turned the loop to say so. The
  // time check that follows rules out a poll that gave up without waiting.
  EXPECT_FALSE(poll.get());
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 400ms);
}

TEST_F(TrustedInputTest, NoEventSourceEndsTheRunWithItsTextAndNoHits) {
  app_->input().set_system_error("no display to post to");
  // Each plan fails at its first event, and the text names which kind of event that was.
  const struct {
    const char* what;
    fw::Json steps;
    const char* detail;
  } cases[] = {
      {"a click", {click(10, 20)}, "no event source for the move"},
      {"typing", {{{"op", "type"}, {"text", "ab"}}}, "no event source for a keydown"},
      {"a special key",
       {{{"op", "key"}, {"key", " Enter "}}},
       "no event source for a special keydown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = run(plan(c.steps, {{"mac_road", "pid"}}));
    EXPECT_EQ(out["ok"], false) << out.dump();
    // The reason is post, which sets a failure of the posting itself apart from a plan that was
    // refused.
    EXPECT_EQ(out["reason"], "post") << out.dump();
    EXPECT_EQ(out["detail"], c.detail) << out.dump();
    // The answer leaves hits out altogether, while the record keeps the key with null.
    EXPECT_FALSE(out.contains("hits")) << out.dump();
    EXPECT_TRUE(sent().empty());
    auto recs = records("trusted-input");
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.back()["ok"], false);
    EXPECT_TRUE(recs.back()["hits"].is_null()) << recs.back().dump();
  }
}

// From inside a main-thread job: holds the main thread until the worker that
// waits for the job has given up and asked the main thread for its next one.
void stall_main_until_the_worker_moves_on(fw::HeadlessApp& app) {
  // A queued job is the sign that the worker has moved on. The ten seconds keep a worker that asks
  // for nothing more from holding the main thread without end.
  test_support::eventually([&] { return app.queued() != 0; }, 10s);
}

TEST_F(TrustedInputTest, AReleaseTheWidgetRefusesIsReportedOnThePressAndNeverRepeated) {
  // The error is set from inside the press's own event, so the press is taken and the release is
  // the first thing to fail.
  app_->input().on_system_event([this](const fw::SentInput& e) {
    if (e.road == "widget" && e.what == "down")
      app_->input().set_widget_error("the window went away");
  });
  auto out = run(plan({click(10, 20)}, {{"mac_road", "nsevent"}}));
  ASSERT_EQ(out["ok"], true) << out.dump();
  ASSERT_EQ(out["hits"].size(), 1u) << out.dump();
  const fw::Json& hit = out["hits"][0];
  EXPECT_EQ(hit["road"], "nsevent");
  EXPECT_EQ(hit["up_error"], "the dock view has no window") << hit.dump();
  // The press alone reached the widget. Falling back to the system road at this point would press
  // the field a second time.
  EXPECT_EQ(sent(), std::vector<std::string>{"widget down 13,25"})
      << "the release fell back or was repeated";
}

TEST_F(TrustedInputTest, APressTheMainThreadAnswersTooLateFallsBackToTheSystemRoad) {
  // Leaves out the wait for the window to come to the front, so that its time does not count in
  // the measurement below.
  env_->set("ZAV_MACFRONT1_OFF", "1");
  std::atomic<bool> stalled{false};
  app_->input().on_system_event([&](const fw::SentInput& e) {
    // The exchange makes the first press alone stall, whatever comes after it.
    if (e.road == "widget" && e.what == "down" && !stalled.exchange(true))
      stall_main_until_the_worker_moves_on(*app_);
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto out = run(plan({click(10, 20)}, {{"mac_road", "nsevent"}}));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1500ms) << "the press was not waited for";
  ASSERT_EQ(out["ok"], true) << out.dump();
  // A late answer is treated like a refused press: the first hit holds the error, the second the
  // system road's press.
  EXPECT_EQ(
      fw::dump_json(out["hits"]),
      R"j([{"error":"the click did not come back from the main thread","road":"nsevent"},{"road":"cgwin","wn":44040193}])j");
  // The late press still reached the widget; no release followed it.
  EXPECT_EQ(sent(), (std::vector<std::string>{"widget down 13,25", "system move 413,155",
                                              "system down", "system up"}));
}

TEST_F(TrustedInputTest, AWindowIdTheMainThreadAnswersTooLateLeavesTheClicksWithoutIt) {
  env_->set("ZAV_MACFRONT1_OFF", "1");
  std::atomic<bool> stalled{false};
  // The hook runs while the window id is read on the main thread and holds the first reading until
  // the worker has stopped waiting for it.
  app_->input().on_window_id([&] {
    if (!stalled.exchange(true)) stall_main_until_the_worker_moves_on(*app_);
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto out = run(plan({click(10, 20), click(11, 21)}, {{"mac_road", "cgwin"}}));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 800ms) << "the window id was not waited for";
  ASSERT_EQ(out["ok"], true) << out.dump();
  EXPECT_EQ(out["road"], "cgwin");
  // The answer still names the road the plan asked for, but without a window id both clicks go out
  // by the pid road.
  EXPECT_EQ(fw::dump_json(out["hits"]), R"j([{"road":"pid","wn":null},{"road":"pid","wn":null}])j")
      << "the id is read once per plan, and a late one is not taken";
  // Shows that the hook really ran; otherwise the test could pass without any late answer.
  EXPECT_TRUE(stalled.load());
}

TEST_F(TrustedInputTest, TheFrontSwitchSkipsTheFrontWaitOnlyWhenExactlyOne) {
  // The value is compared as it stands: a blank before the 1 is enough to keep the front wait,
  // unlike the road variable, whose blanks are dropped.
  const std::pair<const char*, bool> cases[] = {{"1", true}, {" 1", false}, {"0", false}};
  for (const auto& [value, skipped] : cases) {
    SCOPED_TRACE(value);
    env_->set("ZAV_MACFRONT1_OFF", value);
    auto out = run(plan({click(10, 20)}, {{"mac_road", "pid"}}));
    ASSERT_EQ(out["ok"], true) << out.dump();
    if (skipped)
      EXPECT_EQ(out["front"], (fw::Json{{"off", true}}));
    else
      EXPECT_EQ(out["front"]["front_at_start"], true) << out.dump();
  }
}

TEST(FrontWait, PollsRefocusesOnceAndGivesUp) {
  // front says whether the window is in front at a time counted from the start of the wait, and
  // report is the whole answer expected for it.
  struct Case {
    const char* what;
    std::function<bool(std::int64_t t)> front;  // by elapsed ms
    std::string report;
    int refocus_calls;
  };
  const Case cases[] = {
      {"in front at once", [](std::int64_t) { return true; },
       R"j({"front_after_ms":0,"front_at_start":true,"refocused":false})j", 0},
      {"in front before 450 ms", [](std::int64_t t) { return t >= 200; },
       R"j({"front_after_ms":200,"front_at_start":false,"refocused":false})j", 0},
      {"in front after the refocus", [](std::int64_t t) { return t >= 600; },
       R"j({"front_after_ms":600,"front_at_start":false,"refocused":true})j", 1},
      {"never", [](std::int64_t) { return false; },
       R"j({"front_after_ms":null,"front_at_start":false,"refocused":true})j", 1},
      // Polls as long as the probe's bound: the last still begins past 899 ms.
      {"polls of 400 ms", [](std::int64_t) { return false; },
       R"j({"front_after_ms":null,"front_at_start":false,"refocused":true})j", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SteppingClock clock;
    const std::int64_t start = clock.steady_ms();
    // The case is picked by its name, so renaming it in the table would silently give it the 10 ms
    // polls.
    const bool silent = std::string(c.what) == "polls of 400 ms";
    int refocus = 0;
    std::vector<std::int64_t> polls;
    input::FrontProbe probe;
    // Each poll takes 10 ms (or 400 ms).
    probe.in_front = [&] {
      // The start of the poll is noted before the clock moves on. front_after_ms also means that
      // start: a poll begun at 200 ms and ended at 210 is reported as 200.
      polls.push_back(clock.steady_ms() - start);
      bool f = c.front(clock.steady_ms() - start);
      clock.advance(silent ? 400ms : 10ms);
      return f;
    };
    probe.refocus = [&] { ++refocus; };
    EXPECT_EQ(fw::dump_json(input::wait_front(probe, clock)), c.report);
    // The window is asked to the front at most once, even when it never gets there.
    EXPECT_EQ(refocus, c.refocus_calls);
    // The last failed poll began after 899 ms, the one before did not.
    if (c.report.find("null") != std::string::npos) {
      // Two polls are needed before the one next to last can be read.
      ASSERT_GE(polls.size(), 2u);
      EXPECT_GT(polls.back(), 899);
      EXPECT_LE(polls[polls.size() - 2], 899);
    }
  }
}

}  // namespace
