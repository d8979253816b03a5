// The setup step on the headless backend: what it builds, what it starts and
// in which order, under each of its switches; the monitor fit and the place
// restored after a quiet update.

#include "shell/setup.h"
#include "base/evlog.h"
#include "base/folders.h"
#include "cockpit_link/page_scripts.h"
#include "context/hosts.h"
#include "core_fixture.h"
#include "documents/road_hosts.h"

#include <algorithm>
#include <cmath>

namespace shell_core_test {
namespace {

// Runs shell::setup on a headless app and checks what comes of it: windows, views, thread names,
// log records and the address the cockpit waiter goes to. run_setup sets the environment, creates
// the app, hands setup its recording hooks and then pumps the app. Thread bodies are stored by
// name and not run, so a test plays the waiter itself through waiter_target(). Tests that loop
// over several starts call TearDown() and SetUp() between cases and clear the recorded fields they
// read. The monitor fit and the limits of a restored place are called directly, without an app.
class SetupTest : public CoreTest {
 protected:
  // Runs the setup step with the environment plus `extra`; threads are
  // recorded, not started, and the waiter finds the server answering.
  fw::Status run_setup(const std::map<std::string, std::string>& extra = {}) {
    // Set before the app is created, so that its spec and setup both run under the case's
    // switches.
    for (const auto& [k, v] : extra) env_->set(k, v);
    // Not wired beforehand: setup wires the subsystems itself.
    app_ = fw::HeadlessApp::create(spec());
    shell::SetupHooks hooks;
    // The list keeps the order of the starts, which tests compare; the map keeps the body for a
    // test that wants to run it.
    hooks.start_thread = [this](fw::App&, std::string_view name, std::function<void()> body) {
      threads_.emplace_back(name);
      bodies_[std::string(name)] = std::move(body);
    };
    // Only counted: the task's body is dropped and never runs.
    hooks.spawn_task = [this](fw::App&, const std::function<void()>&) { ++tasks_; };
    // The waiter's body runs on the test's own thread, so no step may block. The gate is open, the
    // server answers, the navigation is only noted and reported as committed, and await_loss
    // answers Stopped at once instead of waiting for a page to be lost.
    hooks.waiter_deps = [this](const std::shared_ptr<fw::App>&) {
      shell::WaiterDeps d;
      d.gate_wait = [] {};
      d.server_answers = [](const std::string&) { return true; };
      d.navigate = [this](const std::string& target) { navigated_ = target; };
      d.await_outcome = [](std::chrono::milliseconds) {
        return shell::ArrivalNews{shell::Arrival::Committed, "", ""};
      };
      d.await_loss = [] { return shell::ArrivalNews{shell::Arrival::Stopped, "", ""}; };
      return d;
    };
    // The cockpit link's threads read the cookie store on the main thread and dial
    // the cockpit server: recorded here, as the other threads are.
    hooks.start_cockpit_link = [this](const std::shared_ptr<fw::App>&) { ++cockpit_link_starts_; };
    hooks.subsystems = subsystems_;
    auto s = shell::setup(*app_, hooks);
    // Pumped even when setup failed, so that work it left on the main loop is done before a test
    // looks.
    app_->pump();
    return s;
  }

  // Null when setup ended before opening the window, which the test of the missing hook relies on.
  std::shared_ptr<fw::HeadlessWindow> main_window() { return app_->headless_window("main"); }
  std::shared_ptr<fw::HeadlessWebview> cockpit() { return app_->headless_webview("cockpit"); }
  // The waiter's target, by running its recorded body.
  std::string waiter_target() {
    // at() throws when setup never started the waiter, so a missing thread fails the test instead
    // of giving an empty address.
    bodies_.at("cockpit-waiter")();
    return navigated_;
  }
  void write_restore(const fw::Json& record) {
    write_text(data_dir() / "quietupdate1-restore.json", record.dump());
  }

  std::vector<std::string> threads_;
  std::map<std::string, std::function<void()>> bodies_;
  int tasks_ = 0;
  int cockpit_link_starts_ = 0;
  // Empty until the waiter's body has run and navigated.
  std::string navigated_;
  std::function<shell::Subsystems(fw::App&)> subsystems_;  // empty: the shell's own
};

// The shell's own wiring with one hook left out ends the start before any
// window opens or any thread starts, and the error names the hook.
TEST_F(SetupTest, AWiringThatLacksAHookEndsTheStart) {
  // Starts from the real wiring and clears a single hook, so nothing else can be the cause of the
  // refusal.
  subsystems_ = [](fw::App& app) {
    shell::Subsystems parts = shell::build_subsystems(app);
    parts.dock.download_handler = nullptr;
    return parts;
  };
  const fw::Status s = run_setup();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "the dock's neighbour hook download_handler is missing");
  EXPECT_FALSE(main_window());
  EXPECT_TRUE(threads_.empty());
  EXPECT_EQ(cockpit_link_starts_, 0);
}

TEST_F(SetupTest, OpensMainWithTheCockpitOnTheSplash) {
  ASSERT_TRUE(run_setup());
  auto w = main_window();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->options().title, "Zav Helmora STAGING");
  EXPECT_EQ(w->options().min_width, 900);
  EXPECT_EQ(w->options().min_height, 640);
  // The default headless monitor is 1920 x 1080 at scale 1: the window
  // keeps 1600 x 1000 and is centred on it.
  EXPECT_EQ(w->width(), 1600);
  EXPECT_EQ(w->height(), 1000);
  // Centred: (1920 - 1600) / 2 = 160 across and (1080 - 1000) / 2 = 40 down.
  EXPECT_EQ(w->x(), 160);
  EXPECT_EQ(w->y(), 40);

  auto c = cockpit();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->options().url, fw::local_url("connecting.html"));
  // The view starts below the 28-point menu strip and takes the rest of the height: 1000 - 28 =
  // 972.
  EXPECT_EQ(*c->bounds(), (fw::Rect{0, 28, 1600, 972}));
  // The menu sits in the strip above the cockpit.
  EXPECT_EQ(w->menu_strip_height(), 28);
  ASSERT_EQ(w->menu().size(), 3u);

  // The badge is the last initialisation script, top frame only.
  ASSERT_FALSE(c->options().init_scripts.empty());
  const auto& badge = c->options().init_scripts.back();
  EXPECT_FALSE(badge.all_frames);
  EXPECT_NE(badge.source.find("__zav_staging_badge"), std::string::npos);
  EXPECT_NE(badge.source.find("2147483647"), std::string::npos);
  EXPECT_NE(badge.source.find("#f5a524"), std::string::npos);

  // The launch record comes first and the first layout is logged.
  auto all = records();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front()["kind"], "launch");
  auto g = geometry();
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0]["event"], "launch");
  EXPECT_EQ(waiter_target(), context::default_cockpit_url()) << "the built-in cockpit address";
}

// The splash waits on the CPU (software GL would take most of a core); the
// cockpit's page, and any other, keeps the engine's own painting.
TEST_F(SetupTest, TheCockpitViewPaintsOnTheCpuWhileOnTheSplashAlone) {
  ASSERT_TRUE(run_setup());
  auto c = cockpit();
  ASSERT_TRUE(c);
  // The splash comes twice to show that the choice is made anew for each page and is not lost
  // after the first departure. The last row has the splash's file name on an http server: the
  // whole address counts, not its ending.
  const struct {
    std::string url;
    bool cpu;
  } pages[] = {{fw::local_url("connecting.html"), true},
               {context::default_cockpit_url(), false},
               {fw::local_url("connecting.html"), true},
               {"http://127.0.0.1:3000/connecting.html", false}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.url);
    // Setup has already loaded the first page, so the first row checks the view just as setup left
    // it.
    if (c->url() != page.url) {
      ASSERT_TRUE(c->load(page.url));
      app_->pump();
      ASSERT_EQ(c->url(), page.url);
    }
    auto cpu = c->cpu_painting();
    ASSERT_TRUE(cpu) << cpu.error();
    EXPECT_EQ(*cpu, page.cpu);
  }
}

// One start under `env` and what it must lead to. `threads` is compared whole and in order, while
// the two script lists name only the scripts that matter to the case; others may be present
// without failing it.
struct SwitchCase {
  const char* what;
  std::map<std::string, std::string> env;
  std::vector<std::string> threads;
  bool update_task;
  // Whether the update state is already settled when setup returns, as it is with updates off.
  bool settled;
  bool dock_visible;
  // The launch record's value: null when the variable is unset, otherwise its text as given,
  // blanks included.
  fw::Json fill_test_url;
  bool drive;
  bool new_window_handler;
  bool download_handler;
  std::vector<std::string> scripts_in;
  std::vector<std::string> scripts_out;
};

// In the order they start. quiet-update must stay first, because without_quiet() drops the first
// entry whatever its name.
const std::vector<std::string> kDefaultThreads = {"quiet-update",         "settle-retiles",
                                                  "cockpit-waiter",       "carrier-address-watcher",
                                                  "shot-trigger-watcher", "focus-trigger-watcher"};

std::vector<std::string> without_quiet() {
  return {kDefaultThreads.begin() + 1, kDefaultThreads.end()};
}

// A page's message reaches, through the application's own command handler,
// the rows the subsystems added during setup: the road's refusal of a
// foreign sender, where a table without them has no answer at all.
TEST_F(SetupTest, APagesMessageReachesTheRowsSetupAdded) {
  ASSERT_TRUE(run_setup());
  auto call = app_->invoke("cockpit", "bg_message", {{"msg", {{"type", "zav-fg-docroad-status"}}}});
  ASSERT_TRUE(call.wait(5s));
  // The refusal is an ordinary reply and not a failed call, so the call succeeds and the reply's
  // content is what tells.
  ASSERT_TRUE(call.ok()) << call.error();
  EXPECT_EQ(call.value(), documents::foreign_sender_reply());
}

TEST_F(SetupTest, SwitchesDecideWhatStarts) {
  // The switches differ in how they read their value. ZAV_UPDATE turns updates off only as exactly
  // "0": " 0" and "00" leave them on. ZAV_QUIETUPDATE1_OFF is trimmed, and drops the quiet-update
  // thread and its probe script but keeps the update task. ZAV_THROTTLE_PROBE and ZAV_DEBUG count
  // even when empty. A blank fill-test address is logged as given but does not show the dock. The
  // optional threads start between the default ones, so their place in each list matters.
  const std::vector<SwitchCase> cases = {
      {"nothing set",
       {},
       kDefaultThreads,
       true,
       false,
       false,
       nullptr,
       false,
       true,
       true,
       {"quiet-probe", "auth-gate", "login-memory", "staging-badge"},
       {"gate-unlock"}},
      {"updates off",
       {{"ZAV_UPDATE", "0"}},
       without_quiet(),
       false,
       true,
       false,
       nullptr,
       false,
       true,
       true,
       {},
       {"quiet-probe"}},
      {"a blank before the zero",
       {{"ZAV_UPDATE", " 0"}},
       kDefaultThreads,
       true,
       false,
       false,
       nullptr,
       false,
       true,
       true,
       {"quiet-probe"},
       {}},
      {"two zeros",
       {{"ZAV_UPDATE", "00"}},
       kDefaultThreads,
       true,
       false,
       false,
       nullptr,
       false,
       true,
       true,
       {"quiet-probe"},
       {}},
      {"quiet updates off, trimmed",
       {{"ZAV_QUIETUPDATE1_OFF", " 1 "}},
       without_quiet(),
       true,
       false,
       false,
       nullptr,
       false,
       true,
       true,
       {},
       {"quiet-probe"}},
      {"empty fill-test address",
       {{"ZAV_FILL_TEST_URL", ""}},
       kDefaultThreads,
       true,
       false,
       false,
       "",
       false,
       true,
       true,
       {},
       {}},
      {"blank fill-test address",
       {{"ZAV_FILL_TEST_URL", " \t"}},
       kDefaultThreads,
       true,
       false,
       false,
       " \t",
       false,
       true,
       true,
       {},
       {}},
      {"fill-test address",
       {{"ZAV_FILL_TEST_URL", "http://127.0.0.1:9/fill"}},
       kDefaultThreads,
       true,
       false,
       true,
       "http://127.0.0.1:9/fill",
       false,
       true,
       true,
       {},
       {}},
      {"drive on",
       {{"ZAV_T8_DRIVE", "1"}},
       {"quiet-update", "settle-retiles", "cockpit-waiter", "carrier-address-watcher",
        "shot-trigger-watcher", "drive-channel", "focus-trigger-watcher"},
       true,
       false,
       false,
       nullptr,
       true,
       true,
       true,
       {},
       {}},
      {"drive only on exactly 1",
       {{"ZAV_T8_DRIVE", "true"}},
       kDefaultThreads,
       true,
       false,
       false,
       nullptr,
       false,
       true,
       true,
       {},
       {}},
      {"every optional thread, in order",
       {{"ZAV_THROTTLE_PROBE", ""},
        {"ZAV_DEBUG", ""},
        {"SIMULATE_CARRIER_OPEN", "1"},
        {"ZAV_T8_DRIVE", "1"}},
       {"quiet-update", "throttle-probe", "settle-retiles", "carrier-open-simulation",
        "cockpit-waiter", "carrier-address-watcher", "shot-trigger-watcher", "drive-channel",
        "focus-trigger-watcher", "geometry-dump"},
       true,
       false,
       false,
       nullptr,
       true,
       true,
       true,
       {},
       {}},
      {"simulation only on exactly 1",
       {{"SIMULATE_CARRIER_OPEN", "yes"}},
       kDefaultThreads,
       true,
       false,
       false,
       nullptr,
       false,
       true,
       true,
       {},
       {}},
      {"dropped popup",
       {{"SIMULATE_DROPPED_POPUP", "1"}},
       kDefaultThreads,
       true,
       false,
       false,
       nullptr,
       false,
       false,
       true,
       {},
       {}},
      {"dropped popup needs exactly 1",
       {{"SIMULATE_DROPPED_POPUP", "1 "}},
       kDefaultThreads,
       true,
       false,
       false,
       nullptr,
       false,
       true,
       true,
       {},
       {}},
      {"no download",
       {{"SIMULATE_NO_DOWNLOAD", "1"}},
       kDefaultThreads,
       true,
       false,
       false,
       nullptr,
       false,
       true,
       false,
       {},
       {}},
      {"agent sign-in off",
       {{"ZAV_AGENT_LOGIN", "0"}},
       kDefaultThreads,
       true,
       false,
       false,
       nullptr,
       false,
       true,
       true,
       {},
       {"auth-gate"}},
      {"agent sign-in on when trimmed 1",
       {{"ZAV_AGENT_LOGIN", " 1 "}},
       kDefaultThreads,
       true,
       false,
       false,
       nullptr,
       false,
       true,
       true,
       {"auth-gate"},
       {}},
      {"access key",
       {{"ZAV_ACCESS_KEY", " k1 "}},
       kDefaultThreads,
       true,
       false,
       false,
       nullptr,
       false,
       true,
       true,
       {"gate-unlock"},
       {}},
      {"blank access key",
       {{"ZAV_ACCESS_KEY", "  "}},
       kDefaultThreads,
       true,
       false,
       false,
       nullptr,
       false,
       true,
       true,
       {},
       {"gate-unlock"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is a fresh start.
    TearDown();
    // The test framework has called SetUp() before the body and calls TearDown() after it. Tearing
    // down first and then setting up keeps the pairs balanced and leaves one fixture standing for
    // the final TearDown().
    SetUp();
    // These fields outlive the restart; uncleared, the names and counts of one case would add to
    // the next.
    threads_.clear();
    bodies_.clear();
    tasks_ = 0;
    cockpit_link_starts_ = 0;
    ASSERT_TRUE(run_setup(c.env));
    EXPECT_EQ(threads_, c.threads);
    EXPECT_EQ(cockpit_link_starts_, 1) << "the cockpit link starts under every switch";
    EXPECT_EQ(tasks_, c.update_task ? 1 : 0);
    EXPECT_EQ(updates::update_state(*app_).load() == updates::kUpdateSettled, c.settled);
    EXPECT_EQ(dock::state(*app_).DOCK.lock()->visible, c.dock_visible);
    auto launch = data_of("launch");
    ASSERT_EQ(launch.size(), 1u);
    EXPECT_EQ(launch[0]["fill_test_url"], c.fill_test_url);
    EXPECT_EQ(launch[0]["drive"], c.drive);
    EXPECT_EQ(launch[0]["version"], "0.1.89");
    EXPECT_EQ(launch[0]["evidence_dir"], base::evidence_dir().string());
    // Asks whether a handler is installed at all: the simulated faults leave it out of the view's
    // options.
    EXPECT_EQ(static_cast<bool>(cockpit()->options().on_new_window), c.new_window_handler);
    EXPECT_EQ(static_cast<bool>(cockpit()->options().on_download), c.download_handler);
    std::vector<std::string> plan;
    // The plan is asked for again under the case's environment, which is still in force, and not
    // read back from the view.
    for (const auto& s : shell::cockpit_scripts()) plan.emplace_back(s.name);
    for (const auto& n : c.scripts_in)
      EXPECT_NE(std::find(plan.begin(), plan.end(), n), plan.end()) << n;
    for (const auto& n : c.scripts_out)
      EXPECT_EQ(std::find(plan.begin(), plan.end(), n), plan.end()) << n;
    EXPECT_EQ(plan.front(), "engine-bridge");
    EXPECT_EQ(plan.back(), "staging-badge");
  }
}

TEST(MonitorFit, FitsTheMonitorInLogicalPoints) {
  struct Case {
    fw::Monitor monitor;
    double w, h, x, y;
  };
  // On 1440 x 900 the window takes the full width and 900 - 80 = 820 of the height, which leaves
  // 40 above it. The large monitor gives the full 1600 x 1000, centred at (2560 - 1600) / 2 = 480
  // and (1440 - 1000) / 2 = 220. 2880 x 1800 at scale 2 is 1440 x 900 in points, hence the
  // laptop's result. The tiny monitor is filled entirely, and a second monitor adds its own origin
  // of 1920.
  const Case cases[] = {
      {{"small laptop", 1.0, {0, 0}, {1440, 900}}, 1440, 820, 0, 40},
      {{"large", 1.0, {0, 0}, {2560, 1440}}, 1600, 1000, 480, 220},
      {{"tiny", 1.0, {0, 0}, {800, 600}}, 800, 600, 0, 0},
      {{"retina", 2.0, {0, 0}, {2880, 1800}}, 1440, 820, 0, 40},
      {{"second monitor", 1.0, {1920, 0}, {2560, 1440}}, 1600, 1000, 1920 + 480, 220},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.monitor.name);
    auto fit = shell::fit_to_monitor(c.monitor);
    EXPECT_EQ(fit.width, c.w);
    EXPECT_EQ(fit.height, c.h);
    ASSERT_TRUE(fit.position);
    EXPECT_EQ(fit.position->first, c.x);
    EXPECT_EQ(fit.position->second, c.y);
  }
  auto none = shell::fit_to_monitor(std::nullopt);
  EXPECT_EQ(none.width, 1600);
  EXPECT_EQ(none.height, 1000);
  EXPECT_FALSE(none.position) << "without a monitor the framework's centring stays";
}

TEST(RestoredPlace, BoundsAreInclusive) {
  const double inf = INFINITY, nan = NAN;
  struct Case {
    // x, y, width, height, in the order of the restore file's window entry.
    std::array<double, 4> place;
    bool ok;
  };
  // The accepted rows sit on the limits themselves: 20000 either way for the position, 900 x 640
  // and 10000 x 10000 for the size. Most refused rows go one past a limit, such as a width of 899.
  // NaN needs a row of its own because every ordered comparison with it is false, so a check that
  // only looks for values out of range would let it through.
  const Case cases[] = {
      {{0, 0, 899, 700}, false},         {{0, 0, 1000, 10001}, false},
      {{20001, 0, 1000, 700}, false},    {{0, -20001, 1000, 700}, false},
      {{-20000, 20000, 900, 640}, true}, {{0, 0, 10000, 10000}, true},
      {{0, 0, 1000, 639}, false},        {{nan, 0, 1000, 700}, false},
      {{0, 0, inf, 700}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.place));
    EXPECT_EQ(shell::restored_place_ok(c.place), c.ok);
  }
}

TEST_F(SetupTest, ARecentRestoreReopensThePageAndThePlace) {
  // Gives the origin that the saved page must share to be reopened.
  env_->set("ZAV_COCKPIT_URL", "http://127.0.0.1:3000/");
  const std::string page = "http://127.0.0.1:3000/clients/7?tab=2#seat";
  write_restore({{"url", page},
                 {"at_ms", base::now_ms() - 60'000},
                 {"from", "0.1.88"},
                 {"to", "0.1.89"},
                 {"window", {100, 50, 1200, 800}}});
  ASSERT_TRUE(run_setup());
  EXPECT_FALSE(fs::exists(data_dir() / "quietupdate1-restore.json"));
  auto rec = data_of("update");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0], (fw::Json{{"road", "quiet"},
                              {"stage", "place-restored"},
                              {"from", "0.1.88"},
                              {"to", "0.1.89"},
                              {"page", true},
                              {"window", true}}));
  // The launch record is written before the restore is taken.
  auto all = records();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0]["kind"], "launch");
  EXPECT_EQ(all[1]["kind"], "update");
  auto w = main_window();
  EXPECT_EQ(w->x(), 100);
  EXPECT_EQ(w->y(), 50);
  EXPECT_EQ(w->width(), 1200);
  EXPECT_EQ(w->height(), 800);
  // The layout of the first pass uses the fitted size; later re-tiles use
  // the real one.
  EXPECT_EQ(*cockpit()->bounds(), (fw::Rect{0, 28, 1600, 972}));
  // The query and the fragment come back too, not just the path.
  EXPECT_EQ(waiter_target(), page);
}

TEST_F(SetupTest, AnOldOrForeignRestoreOpensTheCockpitInstead) {
  struct Case {
    const char* what;
    std::string url;
    std::uint64_t age_ms;
    // The saved place, or null when the record holds none.
    fw::Json window;
    bool page, place;
  };
  // Page and place are judged separately: the last two rows reopen the page but refuse its window,
  // 899 being one under the least width and 10001 one over the greatest height. The first row is 5
  // s past the limit, and time spent in setup only adds to its age.
  const Case cases[] = {
      {"older than 15 minutes", "http://127.0.0.1:3000/seat", 900'001 + 5'000, nullptr, false,
       false},
      {"another origin", "http://127.0.0.1:3001/seat", 1'000, nullptr, false, false},
      {"too narrow a window", "http://127.0.0.1:3000/seat", 1'000, {0, 0, 899, 700}, true, false},
      {"too tall a window", "http://127.0.0.1:3000/seat", 1'000, {0, 0, 1000, 10001}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    bodies_.clear();
    // Cleared so that the address of the previous case cannot pass for this one's.
    navigated_.clear();
    env_->set("ZAV_COCKPIT_URL", "http://127.0.0.1:3000/");
    write_restore({{"url", c.url},
                   {"at_ms", base::now_ms() - c.age_ms},
                   {"from", "a"},
                   {"to", "b"},
                   {"window", c.window}});
    ASSERT_TRUE(run_setup());
    auto rec = data_of("update");
    // A record that was read is logged even when neither its page nor its place is used.
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0]["page"], c.page);
    EXPECT_EQ(rec[0]["window"], c.place);
    if (!c.place) {
      EXPECT_EQ(main_window()->x(), 160) << "the fitted place stays";
    }
    EXPECT_EQ(waiter_target(), c.page ? c.url : "http://127.0.0.1:3000/");
  }
}

TEST_F(SetupTest, NoOrBrokenRestoreWritesNoRecord) {
  // Plain text that can be read, but with a key given twice and no at_ms, from or to it is no
  // valid record.
  write_text(data_dir() / "quietupdate1-restore.json", "{\"url\":\"x\",\"url\":\"y\"}");
  ASSERT_TRUE(run_setup());
  EXPECT_TRUE(records("update").empty());
  EXPECT_FALSE(fs::exists(data_dir() / "quietupdate1-restore.json"))
      << "a file that was read is gone";
}

TEST_F(SetupTest, ASavedZoomIsAppliedOnlyWhenItDiffersFromOne) {
  struct Case {
    const char* saved;
    double applied;
  };
  // 1.0005 is close enough to 1 to count as no zoom: the view stays at exactly 1.0 and nothing is
  // logged. 9 is brought down to 1.5 before it is applied.
  for (const Case c :
       {Case{"1.1", 1.1}, Case{"1.0005", 1.0}, Case{" 1.3\n", 1.3}, Case{"9", 1.5}}) {
    SCOPED_TRACE(c.saved);
    TearDown();
    SetUp();
    write_text(data_dir() / "zoom-level", c.saved);
    ASSERT_TRUE(run_setup());
    EXPECT_DOUBLE_EQ(cockpit()->zoom(), c.applied);
    auto applied = data_of("zoom-applied");
    if (c.applied == 1.0) {
      EXPECT_TRUE(applied.empty());
    } else {
      ASSERT_EQ(applied.size(), 1u);
      // The record holds the factor in use, so 1.5 and not the saved 9.
      EXPECT_DOUBLE_EQ(applied[0]["factor"].get<double>(), c.applied);
      // The cockpit page is told of the factor as data.
      auto evals = app_->evals("cockpit");
      ASSERT_FALSE(evals.empty());
      EXPECT_NE(evals.back().find("zav-zoom-change"), std::string::npos);
    }
  }
}

// One page-load handler serves the cockpit: the access gate's unlock, only
// with a key, and the waiter's arrival, always.
TEST_F(SetupTest, TheCockpitsPageLoadHandlerUnlocksTheGateAndTellsTheArrival) {
  const struct {
    const char* key;  // null: none set
    size_t unlocks;   // at commit and at the end of the load
  } cases[] = {{"k1", 2}, {nullptr, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key ? c.key : "no key");
    TearDown();
    SetUp();
    std::map<std::string, std::string> extra{{"ZAV_COCKPIT_URL", "http://localhost:3000/"}};
    if (c.key) extra["ZAV_ACCESS_KEY"] = c.key;
    ASSERT_TRUE(run_setup(extra));
    auto arrival = shell::cockpit_arrival(*app_);
    // Armed before the navigation, so that the commit is news to this wait.
    arrival->arm();
    ASSERT_TRUE(app_->navigate("cockpit", "http://localhost:3000/gate").value_or(false));
    app_->pump();
    fw::ManualClock clock;
    // With a manual clock and no time allowed, the outcome must already be there once the app has
    // been pumped.
    EXPECT_EQ(arrival->await_outcome(clock, 0ms).what, shell::Arrival::Committed);
    const auto evals = app_->evals("cockpit");
    // Counts exact copies of the unlock call, made for the page's origin and not its full address.
    // Without a key it looks for the call with an empty one, which must not be sent either.
    EXPECT_EQ(std::count(evals.begin(), evals.end(),
                         cockpit_link::gate_unlock_call_script(c.key ? c.key : "",
                                                               "http://localhost:3000")),
              static_cast<std::ptrdiff_t>(c.unlocks));
  }
}

}  // namespace
}  // namespace shell_core_test
