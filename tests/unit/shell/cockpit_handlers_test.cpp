// The cockpit's own new windows and downloads: web and mail links go to the
// system's opener as one argument, everything else is refused; downloads land
// in the Downloads folder under a name that overwrites nothing.

#include "shell/cockpit_handlers.h"
#include "base/scrub.h"
#include "core_fixture.h"
#include "documents/services.h"
#include "framework/protocol.h"
#include "shell/setup.h"

#include <sys/stat.h>

#include <cstdlib>

namespace shell_core_test {
namespace {

// The opener is reached through PATH, so these tests swap it for a script and compare two
// accounts: the script's own log of what it received, and the event log of what the shell decided.
class NewWindowTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // A stand-in xdg-open first on the search path, recording each argument
    // on a line of its own; it fails when asked for a "fail.test" address.
    bin_ = root_ / "bin";
    fs::create_directories(bin_);
    calls_ = root_ / "opener.log";
    // An address that a shell had split or expanded on the way would show up here as extra or
    // altered lines.
    write_text(bin_ / "xdg-open",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + calls_.string() +
                   "'; done\ncase \"$1\" in *fail.test*) echo 'no handler' >&2; exit 3;; esac\n");
    // A file without the execute bit would be passed over in the PATH search, and the machine's
    // real opener could be started instead.
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // Copied at once, because the setenv below may invalidate the pointer getenv gave. An unset
    // PATH comes back as an empty one in TearDown.
    saved_path_ = path ? path : "";
    ::setenv("PATH", (bin_.string() + ":" + saved_path_).c_str(), 1);
    // Made only after PATH has changed, so that whatever the application starts already finds the
    // script.
    make_app();
  }
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    // Deletes root_, and the script's folder with it, so PATH has to be restored before this call.
    CoreTest::TearDown();
  }

  // window.open() from a cockpit that has the shell's handler.
  void open(const std::string& url) {
    // The handler is called directly, without the framework. The answer is Deny even for an
    // address that is handed off: the webview itself gets no window, and the opener runs later on
    // the pool.
    auto decision = shell::cockpit_new_window(*app_, *app_->webview("cockpit"),
                                              fw::NewWindowRequest{url, "", true});
    EXPECT_EQ(decision.kind, fw::NewWindowDecision::Kind::Deny) << url;
  }
  // Lines stand in the order the script runs wrote them, which need not be the order of the
  // requests; sort before comparing.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::istringstream in(slurp(calls_));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  fs::path bin_, calls_;
  std::string saved_path_;
};

TEST_F(NewWindowTest, HandsHttpsAndMailtoToTheOpenerAndDeniesTheRest) {
  struct Case {
    std::string url;
    bool handed;
  };
  // The scheme counts whatever its case, and the address must arrive with its own spelling. The
  // row with $(touch ...) would leave a file in /tmp if any shell evaluated it. Plain http is
  // refused although https is handed on.
  const Case cases[] = {
      {"https://vendor.test/app/start?token=abc&x=1#f", true},
      {"HTTPS://Vendor.test/Up", true},
      {"mailto:agent@example.test?subject=Hi", true},
      {"https://a.test/?q=$(touch /tmp/zav-pwned)`id`;|&", true},
      {"https://a.test/x?a=|b^c", true},
      {"ht tp://a.test/", false},
      {"http://vendor.test/plain", false},
      {"about:blank", false},
      {"", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hi", false},
      {"file:///etc/passwd", false},
      {"blob:https://a.test/1", false},
  };
  std::vector<std::string> want_opened;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    open(c.url);
    if (c.handed) want_opened.push_back(c.url);
  }
  // Each hand-off runs on the blocking pool and logs when the opener ends.
  ASSERT_TRUE(
      eventually([&] { return records("system-browser-open").size() == want_opened.size(); }));
  auto got = opened();
  // Several pool workers may run the script at once, so both lists are sorted first.
  std::sort(got.begin(), got.end());
  std::sort(want_opened.begin(), want_opened.end());
  EXPECT_EQ(got, want_opened) << "the full address, as one argument, and nothing else";
  EXPECT_FALSE(fs::exists("/tmp/zav-pwned"));

  auto recs = data_of("cockpit-new-window");
  ASSERT_EQ(recs.size(), std::size(cases));
  // These records are matched to the cases by position, so each decision has to be logged in the
  // order of the calls, unlike the opener's outcomes.
  for (size_t i = 0; i < recs.size(); ++i) {
    SCOPED_TRACE(cases[i].url);
    EXPECT_EQ(recs[i]["action"], cases[i].handed ? "handed-off" : "denied");
    EXPECT_EQ(recs[i]["url"], base::redact_url(cases[i].url));
  }
  // Not even the query parameter's name may stay in the logged address.
  EXPECT_EQ(recs[0]["url"].get<std::string>().find("token"), std::string::npos);
}

TEST_F(NewWindowTest, TheOpenersOutcomeIsLogged) {
  open("https://ok.test/");
  open("https://fail.test/");
  ASSERT_TRUE(eventually([&] { return records("system-browser-open").size() == 2; }));
  std::map<std::string, fw::Json> by_url;
  // The two openers may end in either order, so the records are looked up by their redacted
  // address.
  for (auto& r : data_of("system-browser-open")) by_url[r["url"].get<std::string>()] = r;
  auto ok = by_url[base::redact_url("https://ok.test/")];
  EXPECT_EQ(ok["ok"], true);
  EXPECT_TRUE(ok["error"].is_null());
  auto bad = by_url[base::redact_url("https://fail.test/")];
  EXPECT_EQ(bad["ok"], false);
  // The script exits with 3 after writing this text to its error output, and the record has to
  // carry it.
  EXPECT_NE(bad["error"].get<std::string>().find("no handler"), std::string::npos) << bad;
  // The request itself was handed off either way.
  for (auto& r : data_of("cockpit-new-window")) EXPECT_EQ(r["action"], "handed-off");
}

// Threads of this process, as the kernel counts them.
size_t threads_now() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

class NewWindowBurstTest : public NewWindowTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp, because make_app there reads runtime_sizes_ when it builds the
    // application. Four workers and sixteen waiting places make room for 20 hand-offs at a time.
    runtime_sizes_.blocking_threads = 4;
    runtime_sizes_.blocking_queue = 16;
    NewWindowTest::SetUp();
  }
};

TEST_F(NewWindowBurstTest,
       AThousandRequestsStartNoThreadOfTheirOwnAndTheFullPoolRefusesWithARecord) {
  // An opener that stays until the test lets it go.
  const fs::path release = root_ / "release";
  // This version blocks until the release file exists, so no place in the pool comes free during
  // the burst. It logs no arguments, so opened() has nothing to show here.
  write_text(bin_ / "xdg-open",
             "#!/bin/sh\nwhile [ ! -e '" + release.string() + "' ]; do sleep 0.05; done\n");
  // Counted once the application is up, so its own threads belong to the baseline.
  const size_t before = threads_now();
  size_t most = before;
  for (int i = 0; i < 1000; ++i) {
    open("https://burst.test/" + std::to_string(i));
    // Sampled after each request, since a short-lived thread would be missed by a single count at
    // the end.
    most = std::max(most, threads_now());
  }
  // The pool may start its own four workers for the burst, never a thread
  // per request.
  EXPECT_LE(most, before + runtime_sizes_.blocking_threads);
  // Counts only failures that name the full queue; an opener that failed for another reason would
  // not be included.
  auto refused = [&] {
    size_t n = 0;
    for (auto& r : data_of("system-browser-open"))
      n += r["ok"] == false &&
           r["error"].get<std::string>().find(fw::queue_full_text()) != std::string::npos;
    return n;
  };
  // Four run, sixteen wait, the rest are refused at once.
  EXPECT_EQ(refused(), 1000u - 20u);
  // Ends the four running scripts; the sixteen waiting ones then start, find the file at their
  // first check and end too.
  write_text(release, "");
  // The 980 refusals are already logged, and the 20 accepted hand-offs add their records as they
  // end.
  ASSERT_TRUE(eventually([&] { return records("system-browser-open").size() == 1000; }, 10s));
  // Still 980, so none of the waiting sixteen was dropped afterwards.
  EXPECT_EQ(refused(), 1000u - 20u);
  // The decision is logged for each request, including those the pool refused.
  EXPECT_EQ(data_of("cockpit-new-window").size(), 1000u);
}

TEST_F(NewWindowTest, TheSetupsCockpitDeniesThroughTheFramework) {
  // Through the page side: the cockpit that setup builds never gets a window.
  TearDown();
  SetUp();
  app_.reset();
  // The application from SetUp already has a main window and a cockpit. It is replaced by one
  // without windows, because setup has to create them itself.
  bare_app();
  shell::SetupHooks hooks;
  // The hooks are replaced by ones that do nothing, so setup builds its window and views without
  // starting threads, tasks or the cockpit link.
  hooks.start_thread = [](fw::App&, std::string_view, const std::function<void()>&) {};
  hooks.spawn_task = [](fw::App&, const std::function<void()>&) {};
  hooks.waiter_deps = [](const std::shared_ptr<fw::App>&) { return shell::WaiterDeps{}; };
  hooks.start_cockpit_link = [](const std::shared_ptr<fw::App>&) {};
  ASSERT_TRUE(shell::setup(*app_, hooks));
  app_->pump();
  auto r = app_->request_new_window("cockpit", "http://plain.test/");
  ASSERT_TRUE(r);
  // The outer result says that the request was carried out, the inner one whether a window came of
  // it.
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(app_->windows().size(), 1u);
  EXPECT_EQ(data_of("cockpit-new-window").at(0)["action"], "denied");
}

class DownloadTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // Comes before the webview, whose download handler is given app_.
    bare_app();
    ASSERT_TRUE(app_->create_window({.label = "main"}));
    fw::WebviewOptions o;
    o.label = "cockpit";
    // With no grants set only local content may call, so the page must be local for the listen
    // below to be accepted.
    o.url = fw::local_url("page.html");
    o.on_download = shell::cockpit_download_handler(app_);
    ASSERT_TRUE(app_->window("main")->add_webview(std::move(o)));
    app_->pump();
    // The page listens, as the splash and the loopback cockpit do.
    auto listening = app_->invoke("cockpit", fw::protocol::kListen, {{"event", "zav-download"}});
    ASSERT_TRUE(listening.ok()) << listening.error();
  }
  // Plays a download from proposal to end and pumps, so the page's event has arrived before the
  // caller looks. If the framework gives no result, the test is marked failed and an empty outcome
  // is returned rather than a missing one read.
  fw::DownloadOutcome download(const std::string& name, bool succeed = true) {
    auto r = app_->start_download("cockpit", "https://files.test/get?id=9&token=s", name,
                                  "application/pdf", succeed);
    EXPECT_TRUE(r);
    app_->pump();
    return r ? *r : fw::DownloadOutcome{};
  }
};

TEST_F(DownloadTest, LandsInDownloadsUnderAFreeName) {
  write_text(downloads() / "report.pdf", "1");
  write_text(downloads() / "report (2).pdf", "2");
  auto out = download("report.pdf");
  ASSERT_TRUE(out.accepted);
  // The plain name and number 2 are taken, so the first free number is 3.
  const std::string want = (downloads() / "report (3).pdf").string();
  EXPECT_EQ(out.finished.destination, want);
  auto recs = data_of("cockpit-download");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0], (fw::Json{{"action", "accepted"},
                               {"url", base::redact_url("https://files.test/get?id=9&token=s")},
                               {"to", want}}));
  EXPECT_EQ(recs[1]["action"], "finished");
  EXPECT_EQ(recs[1]["to"], want);
  auto events = app_->events("cockpit");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "zav-download");
  EXPECT_EQ(events[0].payload, (fw::Json{{"ok", true}, {"path", want}}));
}

TEST_F(DownloadTest, NamesWithoutAUsableLastComponentBecomeZavDownload) {
  struct Case {
    std::string proposed, lands_as;
  };
  // The rows share one folder and depend on their order: the four unusable names take
  // zav-download, then (2), (3) and (4). A path keeps only its last component, so passwd lands
  // inside Downloads. The number goes before the last extension, giving "a.tar (2).gz", while the
  // leading dot of .profile starts no extension.
  const Case cases[] = {
      {"", "zav-download"},
      {"..", "zav-download (2)"},
      {"dir/", "zav-download (3)"},
      {"../../etc/passwd", "passwd"},
      {std::string("bad\xff.pdf"), "zav-download (4)"},
      {"notes", "notes"},
      {"notes", "notes (2)"},
      {".profile", ".profile"},
      {".profile", ".profile (2)"},
      {"a.tar.gz", "a.tar.gz"},
      {"a.tar.gz", "a.tar (2).gz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proposed);
    auto out = download(c.proposed);
    ASSERT_TRUE(out.accepted);
    EXPECT_EQ(out.finished.destination, (downloads() / c.lands_as).string());
    // The headless page saves nothing; the next case finds the name taken.
    write_text(out.finished.destination, "x");
  }
}

TEST_F(DownloadTest, AFailedDownloadIsReportedAsFailed) {
  auto out = download("late.pdf", false);
  ASSERT_TRUE(out.accepted);
  auto recs = data_of("cockpit-download");
  ASSERT_EQ(recs.size(), 2u);
  // A failure comes only at the end, so the record at index 0 is still the acceptance.
  EXPECT_EQ(recs[1]["action"], "failed");
  EXPECT_EQ(app_->events("cockpit").at(0).payload["ok"], false);
}

TEST_F(DownloadTest, TheUsersDownloadFolderSettingIsFollowed) {
  // The setting stands after a comment and another folder's line, and its literal $HOME has to be
  // replaced by the home folder.
  write_text(home_ / ".config/user-dirs.dirs",
             "# xdg\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  auto out = download("a.txt");
  EXPECT_EQ(out.finished.destination, (home_ / "Incoming/a.txt").string());
  EXPECT_TRUE(fs::is_directory(home_ / "Incoming")) << "a missing folder is made";
}

TEST_F(DownloadTest, WithoutAHomeTheProposedDestinationStays) {
  env_->unset("HOME");
  auto out = download("a.txt");
  // The framework cancels a download with no destination; nothing is written.
  EXPECT_TRUE(out.finished.destination.empty());
  // The acceptance is still logged, with an empty destination.
  EXPECT_EQ(data_of("cockpit-download").at(0)["to"], "");
}

TEST(UniqueIn, NeverAnswersAPathThatExists) {
  test_support::TempDir tmp("zav-unique");
  const fs::path& dir = tmp.path();
  ASSERT_FALSE(dir.empty());
  // A dangling link is taken too: writing there would follow it.
  fs::create_symlink(dir / "nowhere", dir / "link.pdf");
  // A check that follows links would report this name as free, because the link's target does not
  // exist.
  EXPECT_EQ(documents::unique_in(dir, "link.pdf"), dir / "link (2).pdf");
  write_text(dir / "full.txt", "");
  // Takes the numbers 2 to 999 besides the plain name, which shows that the search goes on past
  // three digits.
  for (int i = 2; i <= 999; ++i) write_text(dir / ("full (" + std::to_string(i) + ").txt"), "");
  EXPECT_EQ(documents::unique_in(dir, "full.txt"), dir / "full (1000).txt");
  EXPECT_EQ(documents::unique_in(dir, "free.txt"), dir / "free.txt");
}

}  // namespace
}  // namespace shell_core_test
