// The trigger-file watchers: the private trigger folder, how a file is
// consumed, the focus commands, the shot destination and the drive channel.

#include "shell/triggers.h"
#include "core_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace shell_core_test {
namespace {

// Shared by the tests that work on real files in the trigger folder. Set-up works out the folder's
// path but leaves it free, so a test can plant something else there before opening it.
class TriggerTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    folder_path_ = shell::TriggerFolder::default_path();
  }
  // Opening creates the folder when it is missing, so a test calls this before drop(), which
  // writes into it.
  shell::TriggerFolder folder() {
    auto f = shell::TriggerFolder::open(folder_path_);
    EXPECT_TRUE(f) << (f ? "" : f.error());
    return std::move(f).value();
  }
  void drop(const std::string& name, const std::string& text) {
    write_text(folder_path_ / name, text);
  }
  fs::path folder_path_;
};

TEST_F(TriggerTest, TheFolderIsPrivateToTheUser) {
  // The effective user id is part of the name, so two users sharing one temporary directory get
  // different folders.
  EXPECT_EQ(folder_path_, root_ / "tmp" / ("zav-triggers-" + std::to_string(::geteuid())));
  auto f = shell::TriggerFolder::open(folder_path_);
  ASSERT_TRUE(f) << f.error();
  struct stat st {};
  // lstat reports on the path itself. With stat, a link to a directory would pass the S_ISDIR
  // check below.
  ASSERT_EQ(::lstat(folder_path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(TriggerTest, AFolderOthersCouldReachIsRefused) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
  };
  const fs::path elsewhere = root_ / "elsewhere";
  // mkdir's mode is cut down by the umask: under 022, asking for 0777 gives 0755. The chmod after
  // it sets the exact bits the case is about.
  const Case cases[] = {
      {"open to others",
       [](const fs::path& p) { ::mkdir(p.c_str(), 0777), ::chmod(p.c_str(), 0777); }},
      {"readable by the group",
       [](const fs::path& p) { ::mkdir(p.c_str(), 0750), ::chmod(p.c_str(), 0750); }},
      {"a link to a private folder",
       [&](const fs::path& p) {
         ::mkdir(elsewhere.c_str(), 0700);
         // The target is a 0700 directory of this user's own, so the link itself is what is left
         // to refuse.
         fs::create_symlink(elsewhere, p);
       }},
      {"a plain file", [](const fs::path& p) { write_text(p, "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Each case needs the path free. Where the last case left a link, remove_all deletes the link
    // and not the folder it points to.
    fs::remove_all(folder_path_, ec);
    c.plant(folder_path_);
    auto f = shell::TriggerFolder::open(folder_path_);
    EXPECT_FALSE(f);
  }
  // Giving a folder to another user takes root, so for an ordinary user this part is skipped.
  if (::geteuid() == 0) {
    // Someone else's folder under our name.
    std::error_code ec;
    fs::remove_all(folder_path_, ec);
    // The mode is the accepted 0700, which leaves ownership as the one thing wrong with the
    // folder.
    ASSERT_EQ(::mkdir(folder_path_.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder_path_.c_str(), 4242, 4242), 0);
    auto f = shell::TriggerFolder::open(folder_path_);
    ASSERT_FALSE(f);
    EXPECT_NE(f.error().find("another user"), std::string::npos) << f.error();
  }
}

TEST_F(TriggerTest, ConsumingReadsDeletesAndLeavesWhatItCannotRead) {
  auto f = folder();
  EXPECT_FALSE(f.consume("zav-carrier-focus")) << "absent";

  drop("zav-carrier-focus", "  max\n");
  // The text comes back with its blanks and newline. Trimming is left to the callers, since the
  // drive channel passes scripts on untrimmed.
  EXPECT_EQ(f.consume("zav-carrier-focus"), "  max\n");
  EXPECT_FALSE(fs::exists(folder_path_ / "zav-carrier-focus"));

  // The byte 0xff cannot occur in UTF-8, so the file opens normally but its text is invalid.
  drop("zav-carrier-focus", std::string("bad \xff bytes"));
  EXPECT_FALSE(f.consume("zav-carrier-focus"));
  EXPECT_TRUE(fs::exists(folder_path_ / "zav-carrier-focus")) << "not UTF-8: left in place";
  // A failed consume leaves the file behind, so the test has to clear it.
  fs::remove(folder_path_ / "zav-carrier-focus");

  write_text(root_ / "secret", "s3cret");
  // The target holds plain readable text, so a consume that followed the link would succeed and
  // return it.
  fs::create_symlink(root_ / "secret", folder_path_ / "zav-carrier-shot");
  EXPECT_FALSE(f.consume("zav-carrier-shot")) << "a link is never followed";
  EXPECT_TRUE(fs::is_symlink(folder_path_ / "zav-carrier-shot"));

  // A plain open of a FIFO for reading blocks until a writer appears. None does here, so a
  // blocking open would hang the test.
  ASSERT_EQ(::mkfifo((folder_path_ / "zav-cockpit-eval").c_str(), 0600), 0);
  EXPECT_FALSE(f.consume("zav-cockpit-eval")) << "a FIFO does not hold the watcher";

  EXPECT_FALSE(f.consume("../secret"));
  EXPECT_TRUE(fs::exists(root_ / "secret"));
}

TEST(TriggerQuoting, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(shell::quoted("main"), "\"main\"");
  EXPECT_EQ(shell::quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(shell::quoted("x\ny\tz\r"), "\"x\\ny\\tz\\r\"");
  // A control character without a short escape is written as its hex code in braces. The explicit
  // length 4 counts the escape byte, the bracket, the 0 and the m.
  EXPECT_EQ(shell::quoted(std::string("\x1b[0m", 4)), "\"\\u{1b}[0m\"");
  EXPECT_EQ(shell::quoted("caf\u00e9"), "\"caf\u00e9\"");
}

TEST_F(TriggerTest, FocusCommandsAreExactAndUnknownOnesOnlyPrinted) {
  auto& app = make_app();
  env_->set("ZAV_DEBUG", "");
  auto f = folder();
  struct Case {
    std::string text;
    bool known;
  };
  // Surrounding blanks are dropped before matching but case counts: "  max \n" is known and "MAX"
  // is not. A suffix is judged with its carrier, so "moo:winflex" passes while "fg:winflex" does
  // not.
  const Case cases[] = {
      {"  max \n", true},    {"MAX", false},        {"main", false},
      {"fg", true},          {"moo:winflex", true}, {"moo:winflex:extra", true},
      {"fg:winflex", false}, {"moo:doc", false},    {"moo:", false},
      {"", false},           {"Fg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    drop(shell::kFocusTrigger, c.text);
    testing::internal::CaptureStdout();
    shell::poll_focus_trigger(app, f);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string cmd = fw::trim_ws(c.text);
    std::string want = "[focus] " + cmd + "\n";
    // For "MAX" the output is "[focus] MAX", then "[focus] ignored unknown command" with MAX in
    // double quotes. A known command stops after the first line.
    if (!c.known) want += "[focus] ignored unknown command " + shell::quoted(cmd) + "\n";
    EXPECT_EQ(out, want);
    // Unknown commands are consumed too, otherwise the same file would be reported again at the
    // next poll.
    EXPECT_FALSE(fs::exists(folder_path_ / shell::kFocusTrigger));
  }
  // The focus watcher writes no record of its own (the dock logs what it opens).
  for (const auto& r : records()) {
    const std::string kind = r.value("kind", "");
    EXPECT_EQ(kind.find("focus"), std::string::npos) << kind;
    EXPECT_EQ(kind.find("trigger"), std::string::npos) << kind;
  }
}

TEST_F(TriggerTest, MinHidesTheDockEvenWhenHidden) {
  auto& app = make_app();
  {
    // The inner block releases the lock before the command runs, because the command changes this
    // same state.
    auto d = dock::state(*app_).DOCK.lock();
    d->visible = false;
    d->placement = fw::Rect{1, 2, 3, 4};
    // An odd starting value shows that the counter is stepped by one, 41 to 42, and not reset.
    d->close_seq = 41;
    d->urls["fg"] = "https://fg.test/";
  }
  shell::run_focus_command(app, "min");
  auto d = dock::state(*app_).DOCK.lock();
  EXPECT_FALSE(d->visible);
  EXPECT_FALSE(d->placement);
  EXPECT_EQ(d->close_seq, 42u);
  EXPECT_EQ(d->urls.size(), 1u) << "nothing else changes";
  EXPECT_EQ(geometry().back()["event"], "retile") << "it re-lays out";
}

TEST_F(TriggerTest, NamedScreenshotsStayInsideTheShotsFolder) {
  const fs::path shots = evidence_dir() / "shots";
  fs::create_directories(shots / "sub");
  // "escape/x.png" looks like a path inside the shots folder, but the link leads out to root_.
  // Comparing the text of the paths would not catch it.
  fs::create_symlink(root_, shots / "escape");
  struct Case {
    std::string text;
    std::optional<fs::path> lands;  // none: refused
  };
  // Relative names are taken from the shots folder, and absolute ones pass if they lie inside it.
  // "sub/../../x.png" goes down one level and up two, so it ends beside the folder; "." is the
  // folder itself and not a file in it.
  const Case cases[] = {
      {"a.png", shots / "a.png"},
      {"sub/b.png", shots / "sub/b.png"},
      {(shots / "c.png").string(), shots / "c.png"},
      {"/etc/passwd", std::nullopt},
      {"../fill-log.jsonl", std::nullopt},
      {"sub/../../x.png", std::nullopt},
      {(shots / "..").string(), std::nullopt},
      {"escape/x.png", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // There are three outcomes: an error for a refused path, a success holding a path, and a
    // success holding nothing. Hence the two checks and the double dereference below.
    auto d = shell::shot_destination(c.text);
    if (c.lands) {
      ASSERT_TRUE(d) << d.error();
      ASSERT_TRUE(d->has_value());
      EXPECT_EQ(**d, *c.lands);
    } else {
      EXPECT_FALSE(d) << (d && *d ? (*d)->string() : "");
    }
  }
  auto empty = shell::shot_destination("");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->has_value()) << "no destination: the screenshot chooses";
}

TEST_F(TriggerTest, AShotTriggerAlwaysAsksAndLogsAFailure) {
  auto& app = make_app();
  auto f = folder();
  // Blank text counts as no destination, so this request gets as far as looking for a webview.
  drop(shell::kShotTrigger, " \n ");
  shell::poll_shot_trigger(app, f);
  drop(shell::kShotTrigger, "/etc/shadow");
  shell::poll_shot_trigger(app, f);
  EXPECT_FALSE(fs::exists(folder_path_ / shell::kShotTrigger));
  auto errors = data_of("shot-error");
  ASSERT_EQ(errors.size(), 2u);
  // No carrier is open, so there is nothing to picture.
  EXPECT_EQ(errors[0]["error"], "no carrier webview");
  // No carrier is open for this request either, yet the error is about the path: the destination
  // is judged before a webview is sought.
  EXPECT_NE(errors[1]["error"].get<std::string>().find("outside"), std::string::npos);
}

// With ZAV_DEBUG the watcher says what it took after the screenshot's own
// line, and only for a shot that was taken.
TEST_F(TriggerTest, AnOnDemandShotIsToldByTheScreenshotAndByTheWatcher) {
  auto& app = make_app();
  add_view("carrier_nationallife");
  env_->set("ZAV_DEBUG", "");
  auto f = folder();
  // The poll runs on a Worker so that this thread stays free to pump the app's loop until the poll
  // is done.
  auto poll = [&] {
    std::atomic<bool> done{false};
    testing::internal::CaptureStdout();
    Worker w([&] {
      shell::poll_shot_trigger(app, f);
      done = true;
    });
    EXPECT_TRUE(app.pump_until([&] { return done.load(); }, 20s));
    // Joining before the capture is read makes sure that everything the poll printed is in it.
    w.join();
    return testing::internal::GetCapturedStdout();
  };
  drop(shell::kShotTrigger, "  \n");
  const std::string out = poll();
  auto shots = data_of("shot");
  ASSERT_EQ(shots.size(), 1u) << out;
  // The trigger was blank, so the screenshot picked the path itself; the expected line takes it
  // from the log record.
  const std::string line = "[shot] on-demand -> " + shots[0]["path"].get<std::string>() + "\n";
  EXPECT_EQ(out, line + line);

  drop(shell::kShotTrigger, "/etc/shadow");
  EXPECT_EQ(poll(), "") << "a refused shot is only logged";
  EXPECT_EQ(data_of("shot-error").size(), 1u);
}

TEST(DriveEntries, TheFilesInTheirOrder) {
  fw::ScopedEnv env({});
  std::vector<std::pair<std::string, std::string>> got;
  // An entry without a label stands for whichever carrier is active when the channel is polled.
  // "(active)" is this test's own marker for that.
  for (const auto& e : shell::drive_entries())
    got.emplace_back(e.file, e.label.value_or("(active)"));
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"zav-carrier-eval", "(active)"},
                     {"zav-cockpit-eval", "cockpit"},
                     {"zav-carrier-eval-nationallife", "carrier_nationallife"},
                     {"zav-carrier-eval-moo", "carrier_moo"},
                     {"zav-carrier-eval-fg", "carrier_fg"},
                     {"zav-carrier-eval-amer", "carrier_amer"},
                     {"zav-carrier-eval-ib", "carrier_ib"},
                     {"zav-carrier-eval-moo:winflex", "carrier_moo:winflex"},
                 }));
}

TEST_F(TriggerTest, TheDriveChannelEvaluatesInTheNamedWebview) {
  auto& app = make_app();
  add_view("carrier_fg");
  add_view("carrier_fg:doc");
  add_view("carrier_moo:winflex");
  {
    auto d = dock::state(*app_).DOCK.lock();
    // This makes the unlabelled "zav-carrier-eval" file resolve to carrier_fg.
    d->active = "fg";
  }
  auto f = folder();
  const auto entries = shell::drive_entries();
  // The files are dropped in a different order from the entry list, so the order check below
  // cannot pass by following creation order.
  drop("zav-carrier-eval-moo:winflex", "winflex()");
  drop("zav-cockpit-eval", "  cockpit()\n");
  drop("zav-carrier-eval", "active()");
  // No carrier_ib view was added, so this script has nowhere to run. It is still consumed and
  // leaves two records, the attempt and then the error.
  drop("zav-carrier-eval-ib", "nobody()");
  drop("zav-carrier-eval-amer", " \n\t ");
  shell::poll_drive_channel(app, f, entries);
  app.pump();

  EXPECT_EQ(app.evals("carrier_fg"), std::vector<std::string>{"active()"});
  EXPECT_TRUE(app.evals("carrier_fg:doc").empty())
      << "the active carrier's portal, never another tab";
  EXPECT_EQ(app.evals("cockpit"), std::vector<std::string>{"  cockpit()\n"})
      << "the script untrimmed";
  EXPECT_EQ(app.evals("carrier_moo:winflex"), std::vector<std::string>{"winflex()"});
  for (const char* name : {"zav-carrier-eval-moo:winflex", "zav-cockpit-eval", "zav-carrier-eval",
                           "zav-carrier-eval-ib", "zav-carrier-eval-amer"})
    EXPECT_FALSE(fs::exists(folder_path_ / name)) << name;

  // In the entry list's order, all at that one poll; the blank file is
  // gone without a word.
  std::vector<std::string> order;
  for (auto& r : records())
    order.push_back(r["kind"].get<std::string>() + " " + r["data"]["webview"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"drive-eval carrier_fg", "drive-eval cockpit",
                                             "drive-eval carrier_ib", "drive-eval-error carrier_ib",
                                             "drive-eval carrier_moo:winflex"}));
  EXPECT_EQ(data_of("drive-eval-error").at(0)["error"], "no such webview");
}

TEST_F(TriggerTest, DriveRecordsHeadAndByteLength) {
  auto& app = make_app();
  auto f = folder();
  std::string script;
  for (int i = 0; i < 150; ++i) script += "\u00e9";  // two bytes each
  script += std::string(100, 'x');
  drop("zav-cockpit-eval", script);
  shell::poll_drive_channel(app, f, shell::drive_entries());
  auto rec = data_of("drive-eval").at(0);
  // The length counts bytes: 150 two-byte letters and 100 single-byte ones make 400, although the
  // script has 250 characters.
  EXPECT_EQ(rec["len"], 400);
  std::string head;
  for (int i = 0; i < 150; ++i) head += "\u00e9";
  // The head is cut by characters: 150 plus 50 makes 200, which is 350 bytes. A cut at 200 bytes
  // would have kept just 100 of the accented letters.
  head += std::string(50, 'x');
  EXPECT_EQ(rec["js_head"], head);
}

TEST_F(TriggerTest, WithoutMainOnlyTheDriveRecordIsWritten) {
  auto& app = bare_app();
  auto f = folder();
  drop("zav-cockpit-eval", "x()");
  shell::poll_drive_channel(app, f, shell::drive_entries());
  auto all = records();
  // With a main window, a missing webview adds a "drive-eval-error" record; here the attempt
  // stands alone.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]["kind"], "drive-eval");
}

TEST_F(TriggerTest, TheWatcherLooksOneIntervalAfterItStarts) {
  make_app();
  {
    auto d = dock::state(*app_).DOCK.lock();
    // Starting from zero lets the wait below read a value of 1 as proof that "min" has run.
    d->close_seq = 0;
  }
  fw::ManualClock clock;
  ASSERT_TRUE(shell::TriggerFolder::open(folder_path_));
  drop(shell::kFocusTrigger, "min");
  Worker t([this, &clock] { shell::run_focus_watcher(app_, clock); });
  // Once the watcher is known to be asleep, finding the file still there shows that it slept
  // before looking.
  ASSERT_TRUE(clock.wait_sleeps(1));
  EXPECT_TRUE(fs::exists(folder_path_ / shell::kFocusTrigger)) << "the sleep comes first";
  // The interval is 400 ms: at 399 the file must still be there, and the last millisecond wakes
  // the watcher.
  clock.advance(399ms);
  app_->pump();
  EXPECT_TRUE(fs::exists(folder_path_ / shell::kFocusTrigger));
  clock.advance(1ms);
  // The watcher re-lays out through the main thread: keep the loop running.
  ASSERT_TRUE(app_->pump_until([&] { return dock::state(*app_).DOCK.lock()->close_seq == 1; }, 3s));
  // The watcher must be asleep again before the exit, so that the 400 ms advanced below wakes it
  // and it can see that the app is ending.
  ASSERT_TRUE(app_->pump_until([&] { return clock.sleeps() >= 2; }, 3s));
  app_->exit(0);
  clock.advance(400ms);
  t.join();
}

TEST_F(TriggerTest, AWatcherRefusesAFolderOthersCanReach) {
  make_app();
  ASSERT_EQ(::mkdir(folder_path_.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(folder_path_.c_str(), 0777), 0);
  drop(shell::kFocusTrigger, "min");
  fw::ManualClock clock;
  std::atomic<bool> ended{false};
  std::thread t([&] {
    shell::run_focus_watcher(app_, clock);
    ended = true;
  });
  // It ends at once: it never starts watching.
  const bool stopped = eventually([&] { return ended.load(); }, 2s);
  // A watcher that had accepted the folder would be asleep on the manual clock and the join would
  // hang, so it is told to exit and then woken. The assertion waits until after the join because
  // destroying a joinable std::thread terminates the program.
  if (!stopped) {
    app_->exit(0);
    clock.advance(400ms);
  }
  t.join();
  ASSERT_TRUE(stopped) << "the watcher took the folder";
  EXPECT_EQ(clock.sleeps(), 0);
  EXPECT_TRUE(fs::exists(folder_path_ / shell::kFocusTrigger));
  auto refused = data_of("trigger-folder-refused");
  ASSERT_EQ(refused.size(), 1u);
  // The logged error must quote the mode that was found, so the reader can see why the folder was
  // refused.
  EXPECT_NE(refused[0]["error"].get<std::string>().find("0777"), std::string::npos) << refused[0];
}

}  // namespace
}  // namespace shell_core_test
