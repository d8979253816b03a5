// The headless backend's page side and desktop side, which every subsystem's
// unit tests lean on.

#include "framework/headless/headless_app.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

namespace fw {
namespace {

using namespace std::chrono_literals;

// Drives the headless backend from two sides: the application's own calls on the app, its windows
// and its webviews, and calls that play the page, the server or the desktop, such as navigate,
// answer_status and emit_window_event. The fixture's spec and the options from recorded() write
// what the callbacks see into log vectors, which the tests compare with the expected order and
// content. Events played from outside are reported before the call returns, while loads and script
// answers asked for by the application wait until pump runs them. Several tests also check what
// can still be reached after a close, a refusal or a callback that throws.
class HeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spec_.window_events = [this](App&, Window& w, const WindowEvent& ev) {
      // The size is read from the window inside the handler, not taken from the event, so the log
      // shows whether the window was updated first. If the reading fails, an empty size is logged
      // instead of dereferencing an error.
      auto size = w.inner_size();
      window_log_.push_back({ev.kind, size ? *size : PhysicalSize{}});
    };
    spec_.menu = [this](App&, const std::string& id) { menu_log_.push_back(id); };
    spec_.second_launch = [this](App&, const std::vector<std::string>& args,
                                 const std::string& cwd) {
      launches_.push_back({args, cwd});
    };
    // The spec has to be complete by now. Tests that change spec_ later build a second app from
    // it, and app_ goes on as it was created.
    app_ = HeadlessApp::create(spec_);
    auto w = app_->create_window({.label = "main"});
    ASSERT_TRUE(w);
    main_ = *w;
  }

  // Options whose callbacks write to the fixture's logs. Webviews built from them share those
  // logs, so a test with several views has to tell the entries apart by their content.
  WebviewOptions recorded(const std::string& label) {
    WebviewOptions o;
    o.label = label;
    o.on_navigation = [this](Webview&, const NavigationRequest& req) {
      navigations_.push_back(req);
      // The address chooses the answer: one containing "blocked" is refused, and others go ahead.
      return req.url.find("blocked") == std::string::npos;
    };
    o.on_page_load = [this](Webview& v, const PageLoadEvent& ev) {
      // The address comes from the view and not from the event. It is already the new one when the
      // Started stage is reported.
      loads_.push_back({ev.stage, v.url(), ev.error, ev.http_status});
    };
    return o;
  }

  struct LoadSeen {
    PageLoadStage stage;
    std::string url;
    std::string error;
    int status = 0;
  };
  // Reduces the log to its order of stages, so that one comparison catches an extra, a missing or
  // a swapped stage.
  std::vector<PageLoadStage> stages() const {
    std::vector<PageLoadStage> out;
    for (const auto& l : loads_) out.push_back(l.stage);
    return out;
  }

  AppSpec spec_;
  std::shared_ptr<HeadlessApp> app_;
  std::shared_ptr<Window> main_;
  std::vector<NavigationRequest> navigations_;
  std::vector<LoadSeen> loads_;
  std::vector<std::pair<WindowEvent::Kind, PhysicalSize>> window_log_;
  std::vector<std::string> menu_log_;
  std::vector<std::pair<std::vector<std::string>, std::string>> launches_;
};

TEST_F(HeadlessTest, NavigationAsksFirstThenReportsEachStage) {
  ASSERT_TRUE(main_->add_webview(recorded("cockpit")));
  // The answer has two levels. The outer result fails when no webview has that label; the bool
  // inside says whether the load was allowed. A refused address is thus a successful call holding
  // false.
  auto ok = app_->navigate("cockpit", "https://cockpit.example/");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(*ok);
  EXPECT_EQ(stages(), (std::vector<PageLoadStage>{PageLoadStage::Started, PageLoadStage::Committed,
                                                  PageLoadStage::Finished}));
  EXPECT_EQ(loads_[0].url, "https://cockpit.example/");
  ASSERT_EQ(navigations_.size(), 1u);
  EXPECT_TRUE(navigations_[0].main_frame);

  loads_.clear();
  auto refused = app_->navigate("cockpit", "https://blocked.example/");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  // The refusal comes before the Started stage, so page load handlers hear nothing of it and the
  // view keeps its address.
  EXPECT_TRUE(loads_.empty());
  EXPECT_EQ(app_->webview("cockpit")->url(), "https://cockpit.example/");

  EXPECT_FALSE(app_->navigate("nobody", "https://a.example/"));
}

// The server's answer reaches the commit, which decides whether the page
// arrived; a load that is not http(s) has no status.
TEST_F(HeadlessTest, ALoadReportsTheStatusTheTestHasTheServerAnswer) {
  ASSERT_TRUE(main_->add_webview(recorded("cockpit")));
  // The answer belongs to the whole address, not to the host: /other on the same host still gets
  // 200, which is what an http(s) address gets when no answer was set.
  app_->answer_status("https://cockpit.example/", 503);
  const struct {
    const char* url;
    int status;
  } rows[] = {{"https://cockpit.example/", 503},
              {"https://cockpit.example/other", 200},
              {"zav://localhost/splash.html", 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    loads_.clear();
    // load_now counts as the shell's own load, so the zav address in the last row goes through
    // although the view is on a web page by then. value_or(false) treats an unknown label and a
    // refused load alike.
    ASSERT_TRUE(app_->load_now("cockpit", row.url).value_or(false));
    ASSERT_EQ(loads_.size(), 3u);
    EXPECT_EQ(loads_[0].status, 0) << "nothing is answered when the load starts";
    EXPECT_EQ(loads_[1].stage, PageLoadStage::Committed);
    EXPECT_EQ(loads_[1].status, row.status);
    // The status is known from the commit on, and Finished repeats it.
    EXPECT_EQ(loads_[2].status, row.status);
  }
  // Zero is not reported as a status. It takes the set answer away, and the next load gets 200
  // again.
  app_->answer_status("https://cockpit.example/", 0);
  loads_.clear();
  ASSERT_TRUE(app_->navigate("cockpit", "https://cockpit.example/").value_or(false));
  ASSERT_EQ(loads_.size(), 3u);
  EXPECT_EQ(loads_[1].status, 200) << "answered well again";
}

TEST_F(HeadlessTest, ApplicationLoadsRunFromTheMainLoop) {
  auto opts = recorded("cockpit");
  opts.url = "zav://localhost/splash.html";
  auto v = main_->add_webview(opts);
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)->url(), "");  // nothing happens inside add_webview
  app_->pump();
  EXPECT_EQ((*v)->url(), "zav://localhost/splash.html");
  ASSERT_EQ(navigations_.size(), 1u);
  // A load that the application asks for does not count as a user's gesture.
  EXPECT_FALSE(navigations_[0].user_gesture);

  ASSERT_TRUE((*v)->reload());
  app_->pump();
  // A reload asks the navigation handler again, so it can be refused like a first load.
  ASSERT_EQ(navigations_.size(), 2u);
  EXPECT_EQ(navigations_[1].type, NavigationType::Reload);

  ASSERT_TRUE((*v)->close());
  EXPECT_FALSE((*v)->load("https://a.example/"));
  EXPECT_FALSE((*v)->set_zoom(2));
  EXPECT_FALSE((*v)->bounds());
}

// The shell's own pages are the shell's to show, on this backend as on the
// real one: a page's way there is refused before any handler is asked.
TEST_F(HeadlessTest, OnlyTheShellOrItsOwnPagesGoToTheLocalScheme) {
  auto opts = recorded("carrier_x");
  std::vector<std::string> windows;
  opts.on_new_window = [&](Webview&, const NewWindowRequest& req) {
    windows.push_back(req.url);
    return NewWindowDecision::deny();
  };
  ASSERT_TRUE(main_->add_webview(opts));
  // Puts the view on a web page, so that the attempts below start outside the local scheme.
  ASSERT_TRUE(app_->navigate("carrier_x", "https://web.example/"));
  const std::string splash = "zav://localhost/connecting.html";
  for (const auto type : {NavigationType::Link, NavigationType::Other, NavigationType::BackForward,
                          NavigationType::FormSubmit}) {
    // value_or(true) turns an unknown label into true, so this passes only on a real refusal.
    EXPECT_EQ(app_->navigate("carrier_x", splash, type).value_or(true), false);
    // Schemes and host names ignore case, so the spelling in capitals has to be refused as well.
    EXPECT_EQ(app_->navigate("carrier_x", "ZAV://LOCALHOST/", type).value_or(true), false);
  }
  EXPECT_EQ(app_->request_new_window("carrier_x", splash).value(), std::nullopt);
  EXPECT_TRUE(windows.empty());
  // The one entry is web.example. The eight attempts, two for each of four types, never reached
  // the handler.
  EXPECT_EQ(navigations_.size(), 1u);
  EXPECT_EQ(app_->webview("carrier_x")->url(), "https://web.example/");

  // The shell's own load shows it; a page it shows may go on within them.
  ASSERT_TRUE(app_->webview("carrier_x")->load(splash));
  // The shell's load waits in the queue, so the address changes only in this pump.
  app_->pump();
  EXPECT_EQ(app_->webview("carrier_x")->url(), splash);
  // The page currently shown makes the difference: the same kind of request was refused while the
  // view was on web.example.
  EXPECT_EQ(app_->navigate("carrier_x", "zav://localhost/other.html").value_or(false), true);
  // Leaves the local pages again, so that the last request comes from a web page.
  ASSERT_TRUE(app_->navigate("carrier_x", "https://web.example/"));
  // Its asking once lets that one load through, not a later one of the page's.
  EXPECT_EQ(app_->navigate("carrier_x", splash).value_or(true), false);
}

TEST_F(HeadlessTest, AFailedLoadLeavesThePreviousPage) {
  ASSERT_TRUE(main_->add_webview(recorded("cockpit")));
  // Gives the view a page to keep, without which the last check could not tell a kept address from
  // an empty one.
  ASSERT_TRUE(app_->load_now("cockpit", "zav://localhost/splash.html").value_or(false));
  loads_.clear();
  ASSERT_TRUE(app_->fail_load("cockpit", "https://down.example/", "connection refused"));
  // There is no Committed between the two: a load that fails never commits, so it does not replace
  // the page.
  ASSERT_EQ(stages(), (std::vector<PageLoadStage>{PageLoadStage::Started, PageLoadStage::Failed}));
  EXPECT_EQ(loads_[1].error, "connection refused");
  EXPECT_EQ(app_->webview("cockpit")->url(), "zav://localhost/splash.html");
}

TEST_F(HeadlessTest, NewWindowRequestsFollowTheHandlersDecision) {
  auto opener = recorded("carrier_moo");
  std::vector<NewWindowRequest> asked;
  std::vector<std::string> build_errors;
  // The address picks the path: "deny" refuses at once, "unbuilt" claims a window without building
  // one, "regret" builds and then refuses, and other addresses build and keep the window.
  opener.on_new_window = [&](Webview&, const NewWindowRequest& req) {
    asked.push_back(req);
    if (req.url.find("deny") != std::string::npos) return NewWindowDecision::deny();
    if (req.url.find("unbuilt") != std::string::npos) return NewWindowDecision::stand_in();
    // The options start from what the page asked for and are then given a label and hidden. The
    // fixed label makes a second request collide for as long as the first window is open.
    WindowOptions wo = req.asked_window();
    wo.label = "standin-1";
    wo.visible = false;
    auto built = req.build(wo, recorded("standin-1"));
    if (!built) {
      build_errors.push_back(built.error());
      return NewWindowDecision::deny();
    }
    // Built, then thought better of: the window goes again.
    if (req.url.find("regret") != std::string::npos) return NewWindowDecision::deny();
    return NewWindowDecision::stand_in();
  };
  ASSERT_TRUE(main_->add_webview(opener));
  ASSERT_TRUE(main_->add_webview(recorded("plain")));

  auto none = app_->request_new_window("plain", "https://a.example/");
  // A denied window is a successful call with an empty value. An error is kept for a request that
  // went wrong, like the unbuilt one at the end.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);  // no handler: denied

  auto denied = app_->request_new_window("carrier_moo", "https://deny.example/", "_blank");
  ASSERT_TRUE(denied);
  EXPECT_FALSE(*denied);

  auto made = app_->request_new_window("carrier_moo", "https://illustration.example/x", "winflex");
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(*made);
  // The inner value is the label of the window that the handler built.
  EXPECT_EQ(**made, "standin-1");
  // The two are the denied request and this one. The webview called plain has no handler, so its
  // request was not recorded.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].frame_name, "winflex");
  EXPECT_TRUE(asked[1].user_gesture);

  auto w = app_->window("standin-1");
  ASSERT_TRUE(w);
  EXPECT_FALSE(*w->is_visible());
  auto v = app_->webview("standin-1");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->window_label(), "standin-1");
  // The options given to build name no address. The new webview shows the one the page requested,
  // without a pump.
  EXPECT_EQ(v->url(), "https://illustration.example/x");

  // A second stand-in under a taken label: the handler hears the
  // framework's error and the page gets no window.
  auto again = app_->request_new_window("carrier_moo", "https://illustration.example/y");
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
  EXPECT_EQ(build_errors, (std::vector<std::string>{"a window labelled standin-1 already exists"}));
  EXPECT_EQ(app_->webview("standin-1")->url(), "https://illustration.example/x");

  // The page's features reach the handler; a build the handler denies after
  // is undone, and a stand-in answer without a build is no window.
  ASSERT_TRUE(w->close());
  auto regret = app_->request_new_window("carrier_moo", "https://regret.example/", "", true,
                                         {std::pair{10.0, 20.0}, std::pair{300.0, 200.0}});
  ASSERT_TRUE(regret);
  EXPECT_FALSE(*regret);
  EXPECT_EQ(asked.back().features.position, (std::pair{10.0, 20.0}));
  EXPECT_EQ(asked.back().features.size, (std::pair{300.0, 200.0}));
  EXPECT_FALSE(app_->window("standin-1"));
  auto unbuilt = app_->request_new_window("carrier_moo", "https://unbuilt.example/");
  // An error and not an empty value: the handler answered that a window stands in, but none had
  // been built.
  EXPECT_FALSE(unbuilt);
  EXPECT_FALSE(app_->window("standin-1"));
}

TEST_F(HeadlessTest, DownloadsReportTheChosenDestination) {
  auto opts = recorded("carrier_fg");
  std::vector<DownloadEvent> seen;
  // The event comes by mutable reference, which is how the handler hands back its destination: for
  // d.pdf that is /tmp/zav/d.pdf. The copy in seen is taken first, so it shows the event as it
  // arrived.
  opts.on_download = [&](Webview&, DownloadEvent& ev) {
    seen.push_back(ev);
    if (ev.stage == DownloadStage::Requested && ev.suggested_name == "skip.pdf") return false;
    ev.destination = "/tmp/zav/" + ev.suggested_name;
    return true;
  };
  ASSERT_TRUE(main_->add_webview(opts));

  auto ok =
      app_->start_download("carrier_fg", "https://a.example/d.pdf", "d.pdf", "application/pdf");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->accepted);
  EXPECT_EQ(ok->finished.stage, DownloadStage::Finished);
  EXPECT_EQ(ok->finished.destination, "/tmp/zav/d.pdf");
  EXPECT_TRUE(ok->finished.success);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].mime, "application/pdf");
  EXPECT_EQ(seen[1].stage, DownloadStage::Finished);

  // The last argument makes the transfer itself fail. The download still counts as accepted,
  // because the handler had agreed before that, and only the Finished event reports the failure.
  auto failed = app_->start_download("carrier_fg", "https://a.example/e.pdf", "e.pdf", "", false);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->accepted);
  EXPECT_FALSE(failed->finished.success);

  seen.clear();
  auto cancelled = app_->start_download("carrier_fg", "https://a.example/s", "skip.pdf", "");
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->accepted);
  EXPECT_EQ(seen.size(), 1u);  // no Finished for a cancelled download
}

TEST_F(HeadlessTest, EvalIsRecordedAndAnsweredByTheResponder) {
  ASSERT_TRUE(main_->add_webview({.label = "cockpit"}));
  auto v = app_->webview("cockpit");
  std::vector<Result<Json>> answers;
  // Appends answers in the order they arrive, so an index in answers tells which script was
  // answered.
  auto keep = [&](Result<Json> r) { answers.push_back(std::move(r)); };

  v->eval_with_result("document.title", keep);
  app_->pump();
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0]);
  EXPECT_EQ(*answers[0], Json(nullptr));  // no responder: every script is null

  // The responder works out each answer from the script's text, and an error it returns reaches
  // the callback as that script's failure.
  app_->set_eval_responder("cockpit", [](const std::string& script) -> Result<Json> {
    if (script == "boom") return err("ReferenceError");
    return Json{{"ran", script}};
  });
  // A plain eval is recorded but brings no answer, which is why the checks below see four scripts
  // and three answers.
  ASSERT_TRUE(v->eval("window.x = 1"));
  v->eval_with_result("1+1", keep);
  v->eval_with_result("boom", keep);
  EXPECT_EQ(answers.size(), 1u);  // answers come from the main loop
  app_->pump();

  EXPECT_EQ(app_->evals("cockpit"),
            (std::vector<std::string>{"document.title", "window.x = 1", "1+1", "boom"}));
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[1]);
  EXPECT_EQ(*answers[1], (Json{{"ran", "1+1"}}));
  ASSERT_FALSE(answers[2]);
  EXPECT_EQ(answers[2].error(), "ReferenceError");

  // The close overtakes the queued script. The callback still runs, with an error, so a caller
  // waiting for its answer is not left without one.
  v->eval_with_result("late", keep);
  ASSERT_TRUE(v->close());
  app_->pump();
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_FALSE(answers[3]);  // closed before the script ran
  EXPECT_FALSE(v->eval("x"));
}

TEST_F(HeadlessTest, SnapshotDefaultsToABlankPng) {
  ASSERT_TRUE(main_->add_webview({.label = "cockpit"}));
  // An empty optional means that the callback never ran, which is a different failure from one
  // that ran with an error. The check after the pump needs both levels to hold.
  std::optional<Result<std::string>> got;
  app_->webview("cockpit")->snapshot([&](Result<std::string> r) { got = std::move(r); });
  app_->pump();
  ASSERT_TRUE(got && *got);
  // These eight bytes are the PNG signature, which every PNG file starts with.
  EXPECT_EQ((*got)->substr(0, 8), "\x89PNG\r\n\x1a\n");
}

TEST_F(HeadlessTest, WindowEventsUpdateTheWindowBeforeTheHandlerSeesThem) {
  ASSERT_TRUE(main_->add_webview({.label = "cockpit"}));
  WindowEvent resized{WindowEvent::Kind::Resized};
  resized.size = {1024, 700};
  ASSERT_TRUE(app_->emit_window_event("main", resized));
  WindowEvent scaled{WindowEvent::Kind::ScaleFactorChanged};
  scaled.scale = 2;
  // At scale 2 the same logical size takes twice the pixels: 1024 x 700 becomes 2048 x 1400. Scale
  // and size arrive in one event, so the handler sees them agree.
  scaled.size = {2048, 1400};
  ASSERT_TRUE(app_->emit_window_event("main", scaled));
  ASSERT_TRUE(app_->emit_window_event("main", WindowEvent{WindowEvent::Kind::CloseRequested}));

  ASSERT_EQ(window_log_.size(), 3u);
  EXPECT_EQ(window_log_[0].second, (PhysicalSize{1024, 700}));
  EXPECT_EQ(window_log_[1].second, (PhysicalSize{2048, 1400}));
  EXPECT_EQ(*main_->scale_factor(), 2.0);
  EXPECT_FALSE(main_->closed());  // a close request alone closes nothing

  // A Destroyed event from the desktop has the same effect as closing the window: the handle is
  // closed, and the window and its webview can no longer be looked up.
  ASSERT_TRUE(app_->emit_window_event("main", WindowEvent{WindowEvent::Kind::Destroyed}));
  EXPECT_TRUE(main_->closed());
  EXPECT_EQ(app_->window("main"), nullptr);
  EXPECT_EQ(app_->webview("cockpit"), nullptr);
  EXPECT_EQ(window_log_.back().first, WindowEvent::Kind::Destroyed);
  // The label no longer names a window, so the event has nowhere to go and the call fails.
  EXPECT_FALSE(app_->emit_window_event("main", resized));
}

TEST_F(HeadlessTest, ClosingAWindowClosesItsWebviewsAndReportsDestroyed) {
  ASSERT_TRUE(main_->add_webview({.label = "a"}));
  ASSERT_TRUE(main_->add_webview({.label = "b"}));
  EXPECT_FALSE(main_->add_webview({.label = "a"}));  // labels are unique
  EXPECT_FALSE(app_->create_window({.label = "main"}));
  auto a = app_->webview("a");
  ASSERT_TRUE(a->close());
  // Closing one webview takes it off the window's list and the app's list alike, and leaves its
  // neighbour open.
  EXPECT_EQ(main_->webviews().size(), 1u);
  EXPECT_EQ(app_->webviews().size(), 1u);
  EXPECT_FALSE(a->close());

  ASSERT_TRUE(main_->close());
  EXPECT_TRUE(app_->webviews().empty());
  EXPECT_TRUE(app_->windows().empty());
  // The window reports one event for itself; the webviews closed before it and with it add none.
  ASSERT_EQ(window_log_.size(), 1u);
  EXPECT_EQ(window_log_[0].first, WindowEvent::Kind::Destroyed);
  EXPECT_FALSE(main_->title());
}

TEST_F(HeadlessTest, MenuPicksReachTheMenuHandlerOnlyForInstalledItems) {
  std::vector<MenuItem> menu = {
      {.label = "View",
       .children = {{.id = "zoom-in", .label = "Zoom In", .accelerator = "Ctrl+="},
                    {.separator = true},
                    {.id = "reload", .label = "Reload", .accelerator = "Ctrl+Shift+R"}}},
  };
  EXPECT_FALSE(app_->trigger_menu("zoom-in"));  // nothing installed yet
  ASSERT_TRUE(main_->set_menu(menu, 24));
  auto hw = app_->headless_window("main");
  EXPECT_EQ(hw->menu_strip_height(), 24);
  EXPECT_EQ(hw->menu().size(), 1u);

  EXPECT_TRUE(app_->trigger_menu("zoom-in"));
  // The accelerator is matched to an installed item by its text and reports that item's id, so a
  // key and a click look the same to the handler.
  EXPECT_TRUE(app_->trigger_accelerator("Ctrl+Shift+R"));
  EXPECT_FALSE(app_->trigger_menu("View"));  // a submenu is no item
  EXPECT_FALSE(app_->trigger_accelerator("Ctrl+Q"));
  // The failed triggers left no entry, whether they came before the menu was installed or named
  // nothing in it.
  EXPECT_EQ(menu_log_, (std::vector<std::string>{"zoom-in", "reload"}));
}

TEST_F(HeadlessTest, GeometryIsLogicalInPhysicalOut) {
  auto hw = app_->headless_window("main");
  ASSERT_TRUE(main_->set_inner_size(1000, 500));
  ASSERT_TRUE(main_->set_outer_position(10, 20));
  // The scale changes after the geometry was set, and the logical values are what stays: 1000 x
  // 500 at 1.5 reads as 1500 x 750, and the position 10, 20 as 15, 30.
  hw->set_scale_factor(1.5);
  EXPECT_EQ(*main_->inner_size(), (PhysicalSize{1500, 750}));
  EXPECT_EQ(*main_->outer_position(), (PhysicalPosition{15, 30}));
  hw->set_monitor(std::nullopt);
  auto m = main_->current_monitor();
  // Being on no monitor is not a failure. The call succeeds with an empty value, so a caller has
  // to check both levels.
  ASSERT_TRUE(m);
  EXPECT_FALSE(*m);
  EXPECT_FALSE(main_->set_inner_size(-1, 10));
}

TEST_F(HeadlessTest, SetupAndSecondLaunchReachTheApplication) {
  spec_.setup = [](App& app) -> Status {
    auto w = app.create_window({.label = "other"});
    if (!w) return err(w.error());
    return {};
  };
  // app_ was created before setup was filled in, so a new app is needed for it to run.
  auto app = HeadlessApp::create(spec_);
  ASSERT_TRUE(app->run_setup());
  EXPECT_TRUE(app->window("other"));
  EXPECT_FALSE(app->run_setup());  // the label is taken now: its error comes back

  spec_.setup = [](App&) -> Status { throw std::runtime_error("no config"); };
  auto throwing = HeadlessApp::create(spec_);
  // The exception does not leave run_setup. It comes back as a failed status whose text contains
  // the exception's message.
  auto s = throwing->run_setup();
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("no config"), std::string::npos);

  ASSERT_TRUE(app_->second_launch({"zav-desktop", "--x"}, "/home/agent"));
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(launches_[0].first, (std::vector<std::string>{"zav-desktop", "--x"}));
  EXPECT_EQ(launches_[0].second, "/home/agent");

  // A spec without a second_launch handler makes the call fail, so a launch that nobody takes does
  // not go unnoticed.
  EXPECT_FALSE(HeadlessApp::create({})->second_launch({}, "/"));
}

TEST_F(HeadlessTest, TheAppTimesOnTheSpecsClockElseTheRealOne) {
  // Addresses are compared, not readings: the app has to hand out the very same clock object.
  EXPECT_EQ(&app_->clock(), &real_clock());

  ManualClock manual;
  // The spec holds only a pointer, so the clock must outlive the app. Being declared before timed,
  // it is destroyed after it.
  spec_.clock = &manual;
  auto timed = HeadlessApp::create(spec_);
  EXPECT_EQ(&timed->clock(), &manual);
  manual.advance(std::chrono::seconds(600));
  // 600 seconds are 600,000 milliseconds, counted from the zero at which the manual clock starts.
  EXPECT_EQ(timed->clock().steady_ms(), 600'000);
  EXPECT_EQ(&app_->clock(), &real_clock());  // the other App keeps its own
}

TEST_F(HeadlessTest, AThrowingCallbackIsContainedAndCounted) {
  auto opts = recorded("cockpit");
  // Replaces the recording handler, so loads_ stays empty here and the failure count is the
  // evidence.
  opts.on_page_load = [](Webview&, const PageLoadEvent&) { throw std::runtime_error("bug"); };
  ASSERT_TRUE(main_->add_webview(opts));
  auto ok = app_->navigate("cockpit", "https://a.example/");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(*ok);
  EXPECT_EQ(app_->webview("cockpit")->url(), "https://a.example/");
  // One throw for each of Started, Committed and Finished: the first did not keep the later stages
  // from being reported.
  EXPECT_EQ(app_->callback_failures(), 3);
}

// GTK misbehaves when touched off its thread; the headless backend ends the
// test instead, naming the call.
TEST_F(HeadlessTest, WindowAndWebviewCallsOffTheMainThreadFailTheTest) {
  // In this style gtest runs the test binary afresh for the child process instead of only forking,
  // which matters here because the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto v = main_->add_webview(recorded("page"));
  ASSERT_TRUE(v);
  std::shared_ptr<Webview> view = *v;
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"webview load", [&] { (void)view->load("https://a.test/"); }},
      {"webview url", [&] { (void)view->url(); }},
      {"webview bounds",
       [&] {
         (void)view->set_bounds({0, 0, 1, 1});
       }},
      {"window size", [&] { (void)main_->inner_size(); }},
      {"window list", [&] { (void)main_->webviews(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The statement runs in a child process, so its death leaves this process's window and view
    // usable for the calls below. The join keeps the child from finishing before the thread has
    // made its call.
    EXPECT_DEATH(std::thread(c.call).join(), "called off the main thread");
  }
  // On the main thread the same calls are fine; labels may be read anywhere.
  for (const auto& c : cases) c.call();
  std::string label;
  // The thread is joined before label is read, so the write and the read cannot overlap.
  std::thread([&] { label = view->label(); }).join();
  EXPECT_EQ(label, "page");
}

}  // namespace
}  // namespace fw
