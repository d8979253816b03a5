// The face of windows and webviews: a closed handle answers one text from
// every call, at once, without reaching its backend; bad arguments are
// refused before the backend sees them; the backend's hooks (the App's
// *_impl among them) are not on the application's public face.

#include "framework/headless/headless_app.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {
namespace {

// Checks the contract of window and webview handles against the headless backend: what a closed
// handle answers, which arguments are turned down and with what text, which fault wins when two
// apply, and which members cannot be called from outside. The fixture builds an app with one
// window and one webview whose first load has already run, and table-driven tests compare error
// texts with exact strings. Recorded navigations, window events and the app's queue length then
// show whether a refused call left a trace. The hook checks are settled at compile time through
// concepts, and the cookie test builds an app of its own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The error of a call, none when it succeeded.
template <typename R>
std::optional<std::string> failure(const R& r) {
  // R needs only a conversion to bool and an error(), so one helper serves calls that return a
  // value and calls that return a bare status. A success gives nullopt, which equals no expected
  // text, so a call that wrongly succeeds fails its comparison.
  if (r) return std::nullopt;
  return r.error();
}

class FaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spec_.window_events = [this](App&, Window&, const WindowEvent& ev) {
      window_events_.push_back(ev);
    };
    app_ = HeadlessApp::create(spec_);
    auto w = app_->create_window({.label = "main"});
    ASSERT_TRUE(w);
    main_ = *w;
    WebviewOptions o;
    o.label = "page";
    o.url = "https://a.test/";
    // Returning true lets the load go on. The recorded addresses let a test tell whether a later
    // load got as far as asking.
    o.on_navigation = [this](Webview&, const NavigationRequest& req) {
      navigations_.emplace_back(req.url);
      return true;
    };
    auto v = main_->add_webview(o);
    ASSERT_TRUE(v);
    view_ = *v;
    // add_webview only queues the first load, and the pump runs it here. Without it the tests
    // would start with a job still pending and the baseline of one navigation would not hold.
    app_->pump();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use main_ and
    // view_ without checking them again.
    ASSERT_EQ(navigations_.size(), 1u);
  }

  // One row of a table. The call is wrapped so that it runs inside the loop under its own trace
  // name, not while the table is being built.
  struct Case {
    const char* name;
    std::function<std::optional<std::string>()> call;
  };

  AppSpec spec_;
  std::shared_ptr<HeadlessApp> app_;
  // Holding these pointers keeps the handles alive after a close, which is what lets a test call a
  // window or webview that is already closed.
  std::shared_ptr<Window> main_;
  std::shared_ptr<Webview> view_;
  std::vector<std::string> navigations_;
  std::vector<WindowEvent> window_events_;
};

TEST_F(FaceTest, EveryCallOnAClosedWebviewAnswersItsClosedTextAndReachesNothing) {
  // Zoom and text scale are moved away from 1 first, so that the readings of 1.0 after the close
  // cannot be mistaken for values that were never changed.
  ASSERT_TRUE(view_->set_zoom(2.0));
  auto headless = app_->headless_webview("page");
  headless->set_text_scale(1.5);
  ASSERT_TRUE(view_->close());
  ASSERT_TRUE(view_->closed());
  EXPECT_EQ(view_->closed_text(), "webview page is closed");
  // Measured after the close, so that anything the close itself may queue is not blamed on the
  // calls in the table.
  const size_t queued = app_->queued();

  // The callback forms answer inside the call, before any pump.
  auto answered_now = [](auto start) -> std::optional<std::string> {
    // Passes start a callback that takes any result type, then looks at once whether it ran. An
    // answer with a value and no answer at all become texts that no row expects, so a failing row
    // says which of the two happened.
    std::optional<std::string> error;
    bool called = false;
    start([&](const auto& r) {
      called = true;
      if (!r) error = r.error();
    });
    if (!called) return std::string("(not answered at once)");
    return error ? error : std::string("(answered with a value)");
  };
  const Case cases[] = {
      {"load", [&] { return failure(view_->load("https://b.test/")); }},
      {"reload", [&] { return failure(view_->reload()); }},
      {"eval", [&] { return failure(view_->eval("1")); }},
      {"bounds", [&] { return failure(view_->bounds()); }},
      {"set_bounds",
       [&] {
         return failure(view_->set_bounds({0, 0, 10, 10}));
       }},
      {"show", [&] { return failure(view_->show()); }},
      {"hide", [&] { return failure(view_->hide()); }},
      {"set_zoom", [&] { return failure(view_->set_zoom(3.0)); }},
      {"focus", [&] { return failure(view_->focus()); }},
      {"close", [&] { return failure(view_->close()); }},
      // The headless backend has no such setting: the closed check comes first.
      {"script_windows", [&] { return failure(view_->script_windows()); }},
      {"set_permission_handler", [&] { return failure(view_->set_permission_handler(nullptr)); }},
      {"eval_with_result",
       [&] { return answered_now([&](auto done) { view_->eval_with_result("1", done); }); }},
      {"eval_in_shell_world",
       [&] { return answered_now([&](auto done) { view_->eval_in_shell_world("1", done); }); }},
      {"snapshot png",
       [&] { return answered_now([&](auto done) { view_->snapshot(ImageFormat::Png, done); }); }},
      {"snapshot jpeg",
       [&] { return answered_now([&](auto done) { view_->snapshot(ImageFormat::Jpeg, done); }); }},
      {"print_pdf", [&] { return answered_now([&](auto done) { view_->print_pdf(done); }); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The table includes close itself: closing a second time is an error with this same text, not
    // a silent success.
    EXPECT_EQ(c.call(), std::optional<std::string>("webview page is closed"));
  }
  // The readers answer their closed values, not the backend's state.
  EXPECT_EQ(view_->url(), "");
  EXPECT_FALSE(view_->visible());
  EXPECT_EQ(view_->zoom(), 1.0);
  EXPECT_EQ(view_->text_scale(), 1.0);
  // Nothing reached the backend: no job, no script, no navigation.
  EXPECT_EQ(app_->queued(), queued);
  // The pump gives a wrongly queued job its chance to run, so the empty logs below mean that
  // nothing was asked for, not merely that nothing has run yet.
  app_->pump();
  EXPECT_TRUE(headless->evals().empty());
  EXPECT_TRUE(headless->shell_world_evals().empty());
  // The one entry is the load from SetUp; neither load nor reload in the table added another.
  EXPECT_EQ(navigations_.size(), 1u);
  EXPECT_EQ(app_->callback_failures(), 0);
}

TEST_F(FaceTest, EveryCallOnAClosedWindowAnswersItsClosedTextAndReachesNothing) {
  // The close reports its event inside the call, with no pump in between. That single event is the
  // baseline for the count at the end.
  ASSERT_TRUE(main_->close());
  ASSERT_EQ(window_events_.size(), 1u);  // Destroyed
  EXPECT_EQ(main_->closed_text(), "window main is closed");
  const Case cases[] = {
      {"scale_factor", [&] { return failure(main_->scale_factor()); }},
      {"inner_size", [&] { return failure(main_->inner_size()); }},
      {"outer_position", [&] { return failure(main_->outer_position()); }},
      {"outer_size", [&] { return failure(main_->outer_size()); }},
      {"set_inner_size", [&] { return failure(main_->set_inner_size(10, 10)); }},
      {"set_outer_position", [&] { return failure(main_->set_outer_position(1, 1)); }},
      {"current_monitor", [&] { return failure(main_->current_monitor()); }},
      {"set_title", [&] { return failure(main_->set_title("t")); }},
      {"title", [&] { return failure(main_->title()); }},
      {"show", [&] { return failure(main_->show()); }},
      {"hide", [&] { return failure(main_->hide()); }},
      {"unminimize", [&] { return failure(main_->unminimize()); }},
      {"minimize", [&] { return failure(main_->minimize()); }},
      {"set_focus", [&] { return failure(main_->set_focus()); }},
      {"toggle_maximize", [&] { return failure(main_->toggle_maximize()); }},
      {"is_visible", [&] { return failure(main_->is_visible()); }},
      {"is_minimized", [&] { return failure(main_->is_minimized()); }},
      {"close", [&] { return failure(main_->close()); }},
      {"set_menu", [&] { return failure(main_->set_menu({{.id = "a", .label = "A"}}, 20)); }},
      {"add_webview", [&] { return failure(main_->add_webview({.label = "late"})); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), std::optional<std::string>("window main is closed"));
  }
  // The webview from SetUp went with its window, and the refused add_webview put nothing in its
  // place.
  EXPECT_TRUE(main_->webviews().empty());
  auto headless = app_->headless_window("main");
  // The headless window can still be looked up after the close, so its state shows that the
  // refused set_menu and toggle_maximize did not get through.
  EXPECT_TRUE(headless->menu().empty());
  EXPECT_FALSE(headless->maximized());
  EXPECT_EQ(app_->webview("late"), nullptr);
  EXPECT_EQ(window_events_.size(), 1u);  // a second close reported nothing
}

// A CSS pixel takes the zoom the shell set times the scale the engine adds
// for the desktop's text size; an engine scale that is no factor counts as 1.
TEST_F(FaceTest, CssPixelsTakeTheZoomTimesTheEnginesTextScale) {
  // Hides the fixture's Case inside this test. The engine column is the scale fed in, text is what
  // the view should make of it, and css is zoom times text.
  struct Case {
    const char* name;
    double zoom, engine, text, css;
  };
  // With a zoom of 1.25 and an engine scale of 1.5 the result is 1.875. An engine scale of -1.5 is
  // replaced by 1, so the result is 1.25 and not -1.875.
  const Case cases[] = {
      {"no text scale", 1.25, 1.0, 1.0, 1.25},
      {"large text", 1.0, 1.5, 1.5, 1.5},
      {"large text and a zoom", 1.25, 1.5, 1.5, 1.875},
      {"small text on a 2x desktop", 1.0, 0.5, 0.5, 0.5},
      {"zero", 1.25, 0.0, 1.0, 1.25},
      {"negative", 1.25, -1.5, 1.0, 1.25},
      {"nan", 1.25, kNaN, 1.0, 1.25},
      {"infinite", 1.25, kInf, 1.0, 1.25},
  };
  auto headless = app_->headless_webview("page");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one view, so both inputs are set again for each row and nothing carries over
    // from the one before.
    ASSERT_TRUE(view_->set_zoom(c.zoom));
    headless->set_text_scale(c.engine);
    // zoom() gives back just what was set; the engine's scale enters only through css_scale().
    EXPECT_EQ(view_->zoom(), c.zoom);
    EXPECT_EQ(view_->text_scale(), c.text);
    EXPECT_DOUBLE_EQ(view_->css_scale(), c.css);
  }
}

TEST_F(FaceTest, BadArgumentsAreRefusedAndChangeNothing) {
  // These valid calls set values that none of the refused calls use, so a refusal that still
  // changed something would show up as a difference at the end.
  ASSERT_TRUE(view_->set_bounds({1, 2, 30, 40}));
  ASSERT_TRUE(view_->set_zoom(1.5));
  ASSERT_TRUE(main_->set_inner_size(640, 480));
  ASSERT_TRUE(main_->set_outer_position(5, 6));
  // Read back rather than written out, because the readers answer in physical pixels while the
  // setters take logical ones.
  const auto size = *main_->inner_size();
  const auto place = *main_->outer_position();
  const size_t queued = app_->queued();
  // Unlike Case, each row carries its own expected text, since the wording differs from call to
  // call.
  struct Refusal {
    const char* name;
    std::function<std::optional<std::string>()> call;
    const char* text;
  };
  // NaN compares false with every number, so a plain check for a negative value would let it
  // through. That is why NaN, infinity and negative numbers have rows of their own.
  const Refusal refusals[] = {
      {"set_bounds nan",
       [&] {
         return failure(view_->set_bounds({kNaN, 0, 1, 1}));
       },
       "bad bounds for webview page"},
      {"set_bounds negative",
       [&] {
         return failure(view_->set_bounds({0, 0, -1, 1}));
       },
       "bad bounds for webview page"},
      {"set_bounds infinite",
       [&] {
         return failure(view_->set_bounds({0, 0, 1, kInf}));
       },
       "bad bounds for webview page"},
      {"set_zoom zero", [&] { return failure(view_->set_zoom(0)); },
       "bad zoom factor for webview page"},
      {"set_zoom negative", [&] { return failure(view_->set_zoom(-2)); },
       "bad zoom factor for webview page"},
      {"set_zoom nan", [&] { return failure(view_->set_zoom(kNaN)); },
       "bad zoom factor for webview page"},
      {"load empty", [&] { return failure(view_->load("")); }, "an empty address for webview page"},
      {"set_inner_size negative", [&] { return failure(main_->set_inner_size(-1, 10)); },
       "bad size for window main"},
      {"set_inner_size nan", [&] { return failure(main_->set_inner_size(10, kNaN)); },
       "bad size for window main"},
      {"set_outer_position infinite", [&] { return failure(main_->set_outer_position(kInf, 0)); },
       "bad position for window main"},
      {"set_menu negative", [&] { return failure(main_->set_menu({{.id = "a"}}, -1)); },
       "bad menu height for window main"},
      {"set_menu nan", [&] { return failure(main_->set_menu({{.id = "a"}}, kNaN)); },
       "bad menu height for window main"},
      {"add_webview no label", [&] { return failure(main_->add_webview({})); },
       "a webview needs a label"},
      {"add_webview nan bounds",
       [&] {
         // The text names the label that was asked for, although no webview called x comes to
         // exist.
         return failure(main_->add_webview({.label = "x", .bounds = {0, 0, kNaN, 1}}));
       },
       "bad bounds for webview x"},
      {"add_webview taken label", [&] { return failure(main_->add_webview({.label = "page"})); },
       "a webview labelled page already exists"},
      {"create_window no label", [&] { return failure(app_->create_window({})); },
       "a window needs a label"},
      {"create_window taken label", [&] { return failure(app_->create_window({.label = "main"})); },
       "a window labelled main already exists"},
      {"create_window negative size",
       [&] { return failure(app_->create_window({.label = "w", .width = -1})); },
       "bad size for window w"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.call(), std::optional<std::string>(r.text));
  }
  EXPECT_EQ(*view_->bounds(), (Rect{1, 2, 30, 40}));
  EXPECT_EQ(view_->zoom(), 1.5);
  EXPECT_EQ(*main_->inner_size(), size);
  EXPECT_EQ(*main_->outer_position(), place);
  EXPECT_TRUE(app_->headless_window("main")->menu().empty());
  // A refused creation leaves no half-made entry behind: neither label can be found, and the
  // window still holds only the webview from SetUp.
  EXPECT_EQ(app_->webview("x"), nullptr);
  EXPECT_EQ(app_->window("w"), nullptr);
  EXPECT_EQ(main_->webviews().size(), 1u);
  EXPECT_EQ(app_->queued(), queued);  // the empty address was never loaded
  // A zoom that is no factor is not refused at creation: the view gets 1.
  auto odd = main_->add_webview({.label = "odd", .zoom = kNaN});
  ASSERT_TRUE(odd);
  // NaN equals nothing, not even itself, so this comparison also shows that the NaN was not kept
  // as the zoom.
  EXPECT_EQ((*odd)->zoom(), 1.0);
}

// Where two things are wrong at once, the same one is named by every
// backend: an ended loop first, then the label, then the rest.
TEST_F(FaceTest, TheFirstFaultIsTheOneNamed) {
  // The label is taken and the width is NaN, and the label is what gets named. The same bounds
  // under a free label give the bounds error in the test above.
  EXPECT_EQ(failure(main_->add_webview({.label = "page", .bounds = {0, 0, kNaN, 1}})),
            "a webview labelled page already exists");
  EXPECT_EQ(failure(app_->create_window({.label = "main", .width = -1})),
            "a window labelled main already exists");

  app_->exit(0);
  // exit takes effect inside the call, without a pump.
  ASSERT_TRUE(app_->loop_ended());
  // The two rows labelled late have no other fault, so they show that the ended loop is reason
  // enough. The others add a missing label, a taken one or a bad size, and the loop must still be
  // the fault named.
  const Case after_the_loop[] = {
      {"add_webview", [&] { return failure(main_->add_webview({.label = "late"})); }},
      {"add_webview no label", [&] { return failure(main_->add_webview({})); }},
      {"add_webview taken label", [&] { return failure(main_->add_webview({.label = "page"})); }},
      {"create_window", [&] { return failure(app_->create_window({.label = "late"})); }},
      {"create_window no label", [&] { return failure(app_->create_window({})); }},
      {"create_window negative size",
       [&] { return failure(app_->create_window({.label = "w", .width = -1})); }},
  };
  for (const auto& c : after_the_loop) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), std::optional<std::string>(loop_ended_text()));
  }
  EXPECT_EQ(app_->webview("late"), nullptr);
  EXPECT_EQ(app_->window("late"), nullptr);
}

// The hooks the backends hand events in through, tried from outside.
template <typename A>
concept TakesPageCalls = requires(A& a, Invoke call) {
  // A requires expression holds only if the call compiles from here, and access is part of that. A
  // private or protected hook therefore makes the concept false instead of breaking the build.
  a.handle_invoke(std::move(call));
};
template <typename A>
concept TakesPageCallText = requires(A& a, Caller caller, Reply reply) {
  // Nothing inside a requires expression is run, so empty strings do as arguments; only their
  // types count.
  a.handle_call(std::move(caller), std::string_view(), std::string_view(), std::move(reply));
};
template <typename A>
concept ForgetsListeners = requires(A& a) {
  a.forget_listeners(std::string());
};
template <typename A>
concept TakesWindowEvents = requires(A& a, Window& w, const WindowEvent& ev) {
  a.dispatch_window_event(w, ev);
};
template <typename A>
concept TakesMenuPicks = requires(A& a) {
  a.dispatch_menu(std::string());
};
template <typename A>
concept ShowsWhatItWasBuiltFrom = requires(const A& a) {
  a.spec();
};
template <typename V>
concept ReachesTheBackendDirectly = requires(V& v) {
  v.load_impl(std::string());
};
template <typename W>
concept ClosesBehindTheFace = requires(W& w) {
  w.close_impl();
};
template <typename A>
concept EndsBehindTheFace = requires(A& a, CookiesDone done) {
  // All four calls have to compile for this to hold, so it turns false as soon as one of them is
  // out of reach, without telling which.
  a.exit_impl(0);
  a.restart_impl();
  a.all_cookies_impl(std::move(done));
  a.native_input_impl();
};

// The same shapes with every hook public: the checks below can tell.
struct OpenFace {
  // The bodies can stay empty because no OpenFace is ever created. Only the signatures matter, and
  // they must accept what the concepts pass: an rvalue Caller, for example, binds to const
  // Caller&.
  void handle_invoke(Invoke) {}
  void handle_call(const Caller&, std::string_view, std::string_view, const Reply&) {}
  void forget_listeners(const std::string&) {}
  void dispatch_window_event(Window&, const WindowEvent&) {}
  void dispatch_menu(const std::string&) {}
  const AppSpec& spec() const { return spec_; }
  Status load_impl(const std::string&) { return {}; }
  Status close_impl() { return {}; }
  void exit_impl(int) {}
  void restart_impl() {}
  void all_cookies_impl(const CookiesDone&) {}
  NativeInput& native_input_impl() { return no_native_input(); }
  // Here only so that spec() has something to return a reference to.
  AppSpec spec_;
};

TEST(FaceHooks, TheBackendsHooksAreNotOnThePublicFace) {
  // A concept whose arguments no longer fit its hook would be false for every type, and the
  // negated checks below would then hold for the wrong reason. When a hook's signature changes,
  // its concept and OpenFace have to change with it.
  static_assert(TakesPageCalls<OpenFace> && TakesPageCallText<OpenFace> &&
                ForgetsListeners<OpenFace> && TakesWindowEvents<OpenFace> &&
                TakesMenuPicks<OpenFace> && ShowsWhatItWasBuiltFrom<OpenFace> &&
                ReachesTheBackendDirectly<OpenFace> && ClosesBehindTheFace<OpenFace> &&
                EndsBehindTheFace<OpenFace>);
  // The general class and the headless one are both checked, since a derived class can make public
  // what its base keeps hidden.
  static_assert(!TakesPageCalls<App> && !TakesPageCalls<HeadlessApp>);
  static_assert(!TakesPageCallText<App> && !TakesPageCallText<HeadlessApp>);
  static_assert(!ForgetsListeners<App> && !ForgetsListeners<HeadlessApp>);
  static_assert(!TakesWindowEvents<App> && !TakesWindowEvents<HeadlessApp>);
  static_assert(!TakesMenuPicks<App> && !TakesMenuPicks<HeadlessApp>);
  static_assert(!ShowsWhatItWasBuiltFrom<App> && !ShowsWhatItWasBuiltFrom<HeadlessApp>);
  static_assert(!ReachesTheBackendDirectly<Webview> && !ReachesTheBackendDirectly<HeadlessWebview>);
  static_assert(!ClosesBehindTheFace<Window> && !ClosesBehindTheFace<HeadlessWindow>);
  static_assert(!EndsBehindTheFace<App> && !EndsBehindTheFace<HeadlessApp>);
}

// A read without an answer to give reaches no store, and no callback fails
// later for want of one.
TEST(FaceCookies, AReadWithoutADoneReadsNothing) {
  auto app = HeadlessApp::create({});
  app->all_cookies(nullptr);
  // A job queued for the empty callback would run here, so the two zeros below are final.
  app->pump();
  EXPECT_EQ(app->cookie_reads(), 0);
  EXPECT_EQ(app->callback_failures(), 0);
  int answered = 0;
  // A failed read adds 100 and a good one adds 1, so a sum of 1 means exactly one answer, with a
  // value. Two good answers would give 2.
  app->all_cookies([&](const Result<std::vector<Cookie>>& read) { answered += read ? 1 : 100; });
  app->pump();
  // The counter moves for a real read, which gives the zero above its meaning.
  EXPECT_EQ(app->cookie_reads(), 1);
  EXPECT_EQ(answered, 1);
}

}  // namespace
}  // namespace fw
