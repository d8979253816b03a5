// The application: the main loop seen from other threads, run() from setup to
// exit, and the shared website data store.

#include "fixture.h"
#include "test_server.h"

#include "framework/glib_ptr.h"
#include "framework/gtk/main_thread.h"
#include "framework/gtk/web_context.h"
#include "framework/shares.h"
#include "framework/single_instance.h"

#include <webkit2/webkit2.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace fw::gtk::test {
namespace {

class AppTest : public GtkTest {};

// Counts its own destruction, wherever it happens.
struct Tracer {
  std::shared_ptr<std::atomic<int>> destroyed;
  explicit Tracer(std::shared_ptr<std::atomic<int>> d) : destroyed(std::move(d)) {}
  Tracer(const Tracer& o) = default;
  ~Tracer() { destroyed->fetch_add(1); }
};

TEST_F(AppTest, RunOnMainFromWorkersAndAfterTheLoop) {
  start();
  std::atomic<bool> done{false};
  Result<int> got = err("not run");
  std::thread worker([&] {
    got = app_->run_on_main<int>([] { return on_gtk_thread() ? 42 : -1; }, 5s);
    done = true;
  });
  ASSERT_TRUE(wait_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, 42);

  // A main thread that does not answer: the worker gets the time-out text.
  Result<int> late = 0;
  std::thread slow([&] { late = app_->run_on_main<int>([] { return 1; }, 50ms); });
  slow.join();  // the main loop is not pumped meanwhile
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), main_timeout_text());
  pump_for(50ms);  // the stale job runs into nothing

  // A queued job that never runs is still destroyed.
  auto destroyed = std::make_shared<std::atomic<int>>(0);
  bool ran = false;
  {
    Tracer t(destroyed);
    ASSERT_TRUE(app_->post_to_main([t, &ran] { ran = true; }));
  }
  app_->shutdown();
  EXPECT_FALSE(ran);
  EXPECT_GE(destroyed->load(), 1);
  EXPECT_TRUE(app_->loop_ended());

  // After the loop: nothing queues, run_on_main answers at once.
  EXPECT_FALSE(app_->post_to_main([] {}));
  Result<int> after = 0;
  std::thread([&] { after = app_->run_on_main<int>([] { return 1; }, 5s); }).join();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), loop_ended_text());
}

// A job posted to the main loop is the work of whose page posted it, as a
// pool job is: posted from a page's pool job (and asked for with
// run_on_main) it runs in that page's share; posted by the shell's own
// thread, in the shell's.
TEST_F(AppTest, AMainThreadJobRunsInTheShareOfWhoPostedIt) {
  start();
  const Share page = page_share(
      {"main", "carrier_fg", CallerOrigin::from_url("https://uploads.fg.test/x", kLocalScheme)},
      false);
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> seen;  // what, key
  auto note = [&](const std::string& what) {
    return [&, what] {
      const Share& s = current_share();
      std::lock_guard lk(mu);
      seen.emplace_back(what, s.key + "|" + s.webview + "|" + s.origin);
    };
  };
  ASSERT_TRUE(app_->runtime().spawn_blocking(
      [&] {
        (void)app_->post_to_main(note("posted"));
        (void)app_->run_on_main(std::function<void()>(note("run_on_main")), 5s);
      },
      "", page));
  std::thread([&] { (void)app_->post_to_main(note("shell")); }).join();
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lk(mu);
    return seen.size() == 3;
  }));
  std::sort(seen.begin(), seen.end());
  const std::string mine = page.key + "|carrier_fg|https://uploads.fg.test";
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"posted", mine}, {"run_on_main", mine}, {"shell", "||"}}));
  EXPECT_TRUE(current_share().shell());
}

TEST_F(AppTest, TheMainQueueIsBoundedAndItsJobsAreNamed) {
  AppSpec spec = base_spec();
  spec.runtime.main_queue = 4;
  start(std::move(spec));
  // The loop is not pumped while the queue fills.
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(app_->post_to_main([&names] {
      GSource* current = g_main_current_source();
      const char* name = current ? g_source_get_name(current) : nullptr;
      names.emplace_back(name ? name : "(none)");
    })) << i;
  auto token = std::make_shared<int>(0);
  bool refused_ran = false;
  EXPECT_FALSE(app_->post_to_main([token, &refused_ran] { refused_ran = true; }));
  EXPECT_EQ(token.use_count(), 1);  // destroyed at once, not left to the loop
  Result<int> full = 0;
  std::thread([&] { full = app_->run_on_main<int>([] { return 1; }, 10s); }).join();
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "the main thread's queue is full");

  ASSERT_TRUE(wait_until([&] { return names.size() == 4; }));
  EXPECT_EQ(names, std::vector<std::string>(4, "zav main-thread job"));
  EXPECT_FALSE(refused_ran);
  // Run, the jobs gave their places back.
  std::atomic<bool> done{false};
  Result<int> got = err("not run");
  std::thread worker([&] {
    got = app_->run_on_main<int>([] { return 5; }, 15s);
    done = true;
  });
  EXPECT_TRUE(wait_until([&] { return done.load(); }));
  worker.join();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, 5);
}

TEST_F(AppTest, RunGoesFromSetupToTheExitCode) {
  AppSpec spec = base_spec();
  bool set_up = false;
  spec.setup = [&](App& app) -> Status {
    set_up = on_gtk_thread();
    WindowOptions o;
    o.label = "main";
    auto w = app.create_window(o);
    if (!w) return err(w.error());
    // Exit from a worker, as a quit command would.
    std::thread([a = app.shared_from_this()] { a->exit(7); }).detach();
    return {};
  };
  auto code = run(std::move(spec));
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 7);
  EXPECT_TRUE(set_up);
}

TEST_F(AppTest, ClosingMainEndsRunWithZero) {
  AppSpec spec = base_spec();
  spec.setup = [](App& app) -> Status {
    WindowOptions o;
    o.label = "main";
    auto w = app.create_window(o);
    if (!w) return err(w.error());
    app.post_to_main([w = *w] { (void)w->close(); });
    return {};
  };
  auto code = run(std::move(spec));
  ASSERT_TRUE(code) << code.error();
  EXPECT_EQ(*code, 0);
}

// What a child run of this test program, limited to `filter`'s disabled
// tests, left behind.
struct ChildRun {
  gint status = -1;
  std::string out;
  std::string err;
};

ChildRun run_child(const char* filter) {
  gchar* exe = g_file_read_link("/proc/self/exe", nullptr);
  EXPECT_NE(exe, nullptr);
  std::string self = exe ? exe : "";
  g_free(exe);
  std::string only = std::string("--gtest_filter=") + filter;
  gchar* argv[] = {self.data(), const_cast<gchar*>("--gtest_also_run_disabled_tests"), only.data(),
                   nullptr};
  gchar* out = nullptr;
  gchar* errs = nullptr;
  ChildRun run;
  GError* error = nullptr;
  const bool spawned = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                                    &errs, &run.status, &error);
  EXPECT_TRUE(spawned) << (error ? error->message : "");
  if (error) g_error_free(error);
  run.out = out ? out : "";
  run.err = errs ? errs : "";
  g_free(out);
  g_free(errs);
  return run;
}

// Runs only in the child process that RestartRunsTheExecutableAgain starts.
TEST(AppRestartChild, DISABLED_RestartsWithTheGivenCommandLine) {
  AppSpec spec;
  spec.setup = [](App& app) -> Status {
    auto& gtk_app = static_cast<GtkApp&>(app);
    gtk_app.set_argv({"zav_gtk_tests", "--gtest_list_tests", "--gtest_filter=AppRestartChild.*"});
    app.restart();
    return {};
  };
  auto r = run(std::move(spec));
  FAIL() << "still here after the restart" << (r ? "" : ": " + r.error());
}

TEST_F(AppTest, RestartRunsTheExecutableAgain) {
  const ChildRun child = run_child("AppRestartChild.*");
  const gint status = child.status;
  const std::string& stdout_text = child.out;
  // The first image started the child test; the restarted one ran the command
  // line it was given (a listing) and ended well, so the first never went on.
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << stdout_text;
  EXPECT_NE(stdout_text.find("[ RUN      ] AppRestartChild."), std::string::npos) << stdout_text;
  EXPECT_NE(stdout_text.find("AppRestartChild.\n  DISABLED_RestartsWithTheGivenCommandLine"),
            std::string::npos)
      << stdout_text;
  EXPECT_EQ(stdout_text.find("still here"), std::string::npos) << stdout_text;
  EXPECT_EQ(stdout_text.find("FAILED"), std::string::npos) << stdout_text;
}

// Runs only in the child process that AForcedEndSaysSoInItsStatus starts:
// a thread that ignores its stop outlives the join limit at quit.
TEST(AppForcedEndChild, DISABLED_AThreadIgnoresItsStop) {
  AppSpec spec;
  spec.setup = [](App& app) -> Status {
    WindowOptions o;
    o.label = "main";
    auto w = app.create_window(o);
    if (!w) return err(w.error());
    auto started =
        app.start_thread("stubborn", [] { std::this_thread::sleep_for(std::chrono::seconds(6)); });
    if (!started) return started;
    app.post_to_main([w = *w] { (void)w->close(); });
    return {};
  };
  auto r = run(std::move(spec));
  FAIL() << "ran on past the forced end" << (r ? "" : ": " + r.error());
}

TEST_F(AppTest, AForcedEndSaysSoInItsStatus) {
  const ChildRun child = run_child("AppForcedEndChild.*");
  const gint status = child.status;
  const std::string& said = child.err;
  const std::string& stdout_text = child.out;
  ASSERT_TRUE(WIFEXITED(status)) << said;
  EXPECT_EQ(WEXITSTATUS(status), ThreadGroup::kForcedExitStatus) << said;
  EXPECT_NE(said.find("thread stubborn did not end in time"), std::string::npos) << said;
  EXPECT_EQ(stdout_text.find("ran on past"), std::string::npos) << stdout_text;
}

// The guard the hand-over test holds: named by the test process's id.
std::string handover_identifier(pid_t holder) {
  return "zav.test.handover." + std::to_string(holder);
}

// Runs only in the child process that ALaterLaunchHandsOverInsideRun starts,
// while the test process holds the guard.
TEST(AppHandOverChild, DISABLED_ALaterLaunchHandsOverAndEnds) {
  AppSpec spec;
  spec.info.identifier = handover_identifier(::getppid());
  spec.second_launch = [](App&, const std::vector<std::string>&, const std::string&) {};
  spec.setup = [](App&) -> Status {
    std::printf("the later launch started\n");
    return err("the later launch started");
  };
  auto r = run(std::move(spec));
  ASSERT_TRUE(r) << r.error();
  std::printf("run answered %d\n", *r);
}

TEST_F(AppTest, ALaterLaunchHandsOverInsideRun) {
  auto role = SingleInstance::Role::Secondary;
  auto guard = SingleInstance::acquire(handover_identifier(::getpid()), {"first"}, "/", &role);
  ASSERT_TRUE(guard) << guard.error();
  ASSERT_EQ(role, SingleInstance::Role::Primary);
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::pair<std::vector<std::string>, std::string>> handed;
  ASSERT_TRUE((*guard)->listen([&](std::vector<std::string> args, std::string cwd) {
    std::lock_guard lk(mu);
    handed.emplace(std::move(args), std::move(cwd));
    cv.notify_all();
  }));

  const ChildRun child = run_child("AppHandOverChild.*");
  EXPECT_TRUE(g_spawn_check_wait_status(child.status, nullptr)) << child.out << child.err;
  EXPECT_NE(child.out.find("run answered 0"), std::string::npos) << child.out;
  EXPECT_EQ(child.out.find("the later launch started"), std::string::npos) << child.out;
  // The running instance got the later launch's command line and folder.
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return handed.has_value(); }));
  const auto& [args, cwd] = *handed;
  EXPECT_NE(std::find(args.begin(), args.end(), "--gtest_filter=AppHandOverChild.*"), args.end());
  GUniquePtr<char> here(g_get_current_dir());
  EXPECT_EQ(cwd, here.get());
}

TEST_F(AppTest, FailedSetupEndsRunWithItsError) {
  struct Case {
    const char* name;
    SetupHook setup;
    std::string error;
  };
  const Case cases[] = {
      {"error", [](App&) -> Status { return err("no configuration"); }, "no configuration"},
      {"throw", [](App&) -> Status { throw std::runtime_error("kaput"); }, "setup failed: kaput"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSpec spec = base_spec();
    spec.setup = c.setup;
    auto code = run(std::move(spec));
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error(), c.error);
  }
}

TEST_F(AppTest, WebsiteDataIsPersistentUnderTheDataFolderWithItpOff) {
  TestServer server;
  ASSERT_TRUE(server.ok());
  server.serve(
      "/cookie.html",
      Response{"<!doctype html>c", "text/html", {{"Set-Cookie", "session=abc; Max-Age=3600"}}});
  start();
  EXPECT_FALSE(webkit_website_data_manager_get_itp_enabled(app_->data_manager()));
  EXPECT_FALSE(webkit_website_data_manager_is_ephemeral(app_->data_manager()));
  auto w = window();
  auto v = view(*w, "carrier_x", server.url("/cookie.html"));
  ASSERT_TRUE(wait_loaded(*v));
  EXPECT_TRUE(wait_true(*v, "document.cookie.includes('session=abc')"));
  const std::string cookies = data_dir_ + "/web/cookies.sqlite";
  EXPECT_TRUE(wait_until([&] { return g_file_test(cookies.c_str(), G_FILE_TEST_IS_REGULAR); }));
}

TEST_F(AppTest, TheWebProcessesCachesAreBoundedForADayOfNavigation) {
  start();
  EXPECT_EQ(webkit_web_context_get_cache_model(app_->web_context()),
            WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // The context takes its memory pressure settings at construction and
  // never gives them back: what it is built with is read here.
  auto pressure = web_process_memory_pressure();
  ASSERT_NE(pressure, nullptr);
  EXPECT_EQ(webkit_memory_pressure_settings_get_memory_limit(pressure.get()), 1024u);
  EXPECT_EQ(webkit_memory_pressure_settings_get_kill_threshold(pressure.get()), 0.0)
      << "a web process is never killed for its memory";
  // The views keep no page for Back and Forward.
  auto w = window();
  auto v = view(*w, "cockpit", local_url("index.html"));
  ASSERT_TRUE(wait_loaded(*v));
  WebKitWebView* native = native_view(*v);
  ASSERT_NE(native, nullptr);
  EXPECT_FALSE(webkit_settings_get_enable_page_cache(webkit_web_view_get_settings(native)));
}

TEST_F(AppTest, TheExtensionComesFromTheConfiguredFolder) {
  AppSpec spec = base_spec();
  spec.webext_dir = data_dir_ + "/no-extension-here";
  g_mkdir_with_parents(spec.webext_dir.c_str(), 0700);
  start(std::move(spec));
  EXPECT_EQ(app_->webext_dir(), data_dir_ + "/no-extension-here");
  auto w = window();
  auto v = view(*w, "cockpit", local_url("index.html"));
  ASSERT_TRUE(wait_loaded(*v));
  // Without the extension there is no page API at all.
  EXPECT_EQ(eval(*v, "typeof window.__SHELL__").value_or(""), "undefined");
}

TEST_F(AppTest, NoDataFolderMeansAnEphemeralStore) {
  AppSpec spec = base_spec();
  spec.data_dir.clear();
  start(std::move(spec));
  EXPECT_TRUE(webkit_website_data_manager_is_ephemeral(app_->data_manager()));
  EXPECT_FALSE(webkit_website_data_manager_get_itp_enabled(app_->data_manager()));
}

}  // namespace
}  // namespace fw::gtk::test
