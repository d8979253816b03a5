// The shell's state files hold window state and the carrier the agent last
// used: whatever the umask, the folders the shell makes for them and the
// files themselves are the user's alone. Whatever is planted in their place
// (a FIFO, a link, a huge file) never holds the shell, and a full disk never
// leaves half a log record.
#include "shell/geolog.h"

#include "base/evlog.h"
#include "framework/env.h"
#include "support/dock_internals.h"
#include "support/files.h"
#include "support/private_env.h"
#include "updates/services.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(StateFiles, TheFoldersTheShellMakesAndItsFilesAreTheUsersAlone) {
  test_support::TempDir tmp("zav-state");
  const fs::path xdg = tmp.path() / "share";
  fw::ScopedEnv env(std::map<std::string, std::string>{{"XDG_DATA_HOME", xdg.string()}});
  const fs::path data = xdg / "com.orvanel.helmora.desktop.staging";
  struct Case {
    const char* file;
    std::function<void()> write;
  } cases[] = {
      {"geometry.log",
       [] {
         shell::append_geometry_record(fw::Json{{"event", "launch"}});
       }},
      {"dock-active", [] { dock::write_dock_active("fg"); }},
      {"zoom-level", [] { dock::save_zoom(1.2); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(xdg);
    const mode_t old = ::umask(0);
    c.write();
    ::umask(old);
    EXPECT_EQ(mode_of(xdg), 0700u);
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / c.file), 0600u);
    EXPECT_FALSE(fs::exists(data / (std::string(c.file) + ".part")));
  }
}

// ---------------------------------------------------------------- planted files

// Bytes this process has read so far, page cache included (/proc/self/io).
std::uint64_t bytes_read() {
  std::istringstream in(test_support::slurp("/proc/self/io"));
  for (std::string key; in >> key;) {
    std::uint64_t n = 0;
    in >> n;
    if (key == "rchar:") return n;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// What each state file of the shell is read for, with a valid content and
// what the read gives: the content's value, or the default for a file that
// is missing, refused or corrupt.
struct StateReader {
  const char* file;
  std::string valid;
  std::string read_value;
  std::string fallback;
  std::function<std::string()> read;
};

std::vector<StateReader> state_readers() {
  return {
      {"dock-active", "amer", "amer", "nationallife", [] { return dock::remembered_active(); }},
      {"zoom-level", "1.2", "1.2", "1", [] { return dock::zoom_text(dock::load_saved_zoom()); }},
      {"quietupdate1-restore.json",
       R"({"url":"http://127.0.0.1:3000/","at_ms":1,"from":"0.1.89","to":"0.1.90","window":null})",
       "0.1.90", "none",
       [] {
         auto r = updates::quiet_take_place();
         return r ? r->to : std::string("none");
       }},
  };
}

// Runs `touch` on a thread of its own and waits for it, at most 30 s. A call
// caught in the FIFO is let go by opening and closing its other end until it
// returns, so the test fails instead of hanging.
bool returns_on_fifo(const fs::path& fifo, const std::function<void()>& touch) {
  std::promise<void> done;
  auto ended = done.get_future();
  std::thread worker([&] {
    touch();
    done.set_value();
  });
  const bool returned = ended.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  while (ended.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    const int peer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (peer >= 0) ::close(peer);
  }
  worker.join();
  return returned;
}

class PlantedStateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = std::make_unique<fw::ScopedEnv>(test_support::make_private_env(tmp_.path()));
    fs::create_directories(data_);
    fs::create_directories(evidence_);
  }

  test_support::TempDir tmp_{"zav-planted"};
  fs::path data_ = test_support::PrivateFolders{tmp_.path()}.data();
  fs::path evidence_ = test_support::PrivateFolders{tmp_.path()}.evidence();
  fs::path elsewhere_ = tmp_.path() / "elsewhere";
  std::unique_ptr<fw::ScopedEnv> env_;
};

TEST_F(PlantedStateFiles, AStateFileIsReadOnlyWhenItIsARegularFileOfItsOwnWithinItsBound) {
  for (const auto& r : state_readers()) {
    SCOPED_TRACE(r.file);
    const fs::path file = data_ / r.file;
    fs::remove_all(file);

    test_support::write_text(file, r.valid);
    EXPECT_EQ(r.read(), r.read_value) << "the valid file itself";

    // A FIFO: the read neither waits for a writer nor takes it away.
    fs::remove_all(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    std::string got;
    EXPECT_TRUE(returns_on_fifo(file, [&] { got = r.read(); })) << "the read hangs on a FIFO";
    EXPECT_EQ(got, r.fallback);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));

    // A link to a file holding a valid content: never read through it.
    fs::remove_all(file);
    test_support::write_text(elsewhere_ / r.file, r.valid);
    fs::create_symlink(elsewhere_ / r.file, file);
    EXPECT_EQ(r.read(), r.fallback) << "read through a link";
    EXPECT_EQ(test_support::slurp(elsewhere_ / r.file), r.valid);

    // Valid content with white space past the bound: corrupt.
    fs::remove_all(file);
    test_support::write_text(file, r.valid + std::string(2 << 20, ' '));
    EXPECT_EQ(r.read(), r.fallback) << "a file over the bound was taken";

    // 1 GB, nearly all a hole: refused after reading no more than its bound.
    fs::remove_all(file);
    test_support::write_text(file, r.valid);
    fs::resize_file(file, std::uint64_t{1} << 30);
    const std::uint64_t before = bytes_read();
    EXPECT_EQ(r.read(), r.fallback);
    EXPECT_LT(bytes_read() - before, std::uint64_t{16} << 20) << "the whole file was read";
  }
  // The restore file is taken away as corrupt; a refused one stays.
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / "quietupdate1-restore.json")));
}

TEST_F(PlantedStateFiles, ALogRecordNeverWaitsOnAFifoNorGoesThroughALink) {
  struct Log {
    const char* file;
    fs::path dir;
    std::function<void()> write;
  } logs[] = {
      {"geometry.log", data_,
       [] {
         shell::append_geometry_record(fw::Json{{"event", "launch"}});
       }},
      {"fill-log.jsonl", evidence_,
       [] {
         base::evlog("planted", {{"n", 1}});
       }},
  };
  for (const auto& log : logs) {
    SCOPED_TRACE(log.file);
    const fs::path file = log.dir / log.file;

    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_TRUE(returns_on_fifo(file, log.write)) << "the append hangs on a FIFO";
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));

    fs::remove(file);
    test_support::write_text(elsewhere_ / log.file, "");
    fs::create_symlink(elsewhere_ / log.file, file);
    log.write();
    EXPECT_EQ(test_support::slurp(elsewhere_ / log.file), "") << "written through a link";
    fs::remove(file);

    log.write();
    EXPECT_NE(test_support::slurp(file), "") << "the plain file is written";
  }
}

// ---------------------------------------------------------------- a full disk

enum class FullBy { SmallTmpfs, FileSizeLimit };

// A mount namespace of our own with a tmpfs in it can be made here (root
// with the right to mount); asked of a throw-away child.
bool can_mount_tmpfs() {
  const pid_t pid = ::fork();
  if (pid == 0) {
    char dir[] = "/tmp/zav-mount-probe-XXXXXX";
    const bool ok = ::mkdtemp(dir) && ::unshare(CLONE_NEWNS) == 0 &&
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount("tmpfs", dir, "tmpfs", 0, "size=64k") == 0;
    if (ok) ::umount(dir);
    ::rmdir(dir);
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// Every line of `file` that does not parse as a JSON object, and whether the
// file ends with a line end.
std::vector<std::string> torn_lines(const fs::path& file) {
  std::vector<std::string> torn;
  const std::string text = test_support::slurp(file);
  if (!text.empty() && text.back() != '\n') torn.push_back("(no line end at the end)");
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (auto j = fw::parse_json(line); !j || !j->is_object()) torn.push_back(line.substr(0, 120));
  return torn;
}

// Runs in a child of its own (a death test): fills the logs' room, gives it
// back, writes on, and exits 0 exactly when every line of both logs parses
// and records written after the room came back are there.
[[noreturn]] void play_full_disk(FullBy by, const fs::path& root) {
  auto fail = [](const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::fflush(stderr);
    ::_exit(1);
  };
  const fs::path room = root / "room";
  fs::create_directories(room);
  if (by == FullBy::SmallTmpfs) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", room.c_str(), "tmpfs", 0, "size=96k") != 0)
      fail(std::string("no tmpfs: ") + std::strerror(errno));
  } else {
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim {};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = 40'000;
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) fail("no file size limit");
  }
  fw::ScopedEnv env(
      std::map<std::string, std::string>{{"ZAV_APP_DATA_DIR", (room / "data").string()},
                                         {"ZAV_EVIDENCE_DIR", (room / "evidence").string()}});
  fs::create_directories(room / "data");
  fs::create_directories(room / "evidence");
  // Records of many lengths, so one of them ends past the room's end.
  auto write_both = [](int i, const char* phase) {
    const std::string pad(200 + (i * 397) % 1800, static_cast<char>('a' + i % 26));
    shell::append_geometry_record(fw::Json{{"event", phase}, {"i", i}, {"pad", pad}});
    base::evlog(phase, {{"i", i}, {"pad", pad}});
  };
  for (int i = 0; i < 200; ++i) write_both(i, "filling");
  // The room comes back.
  if (by == FullBy::SmallTmpfs) {
    if (::mount(nullptr, room.c_str(), nullptr, MS_REMOUNT, "size=8m") != 0)
      fail(std::string("no remount: ") + std::strerror(errno));
  } else {
    struct rlimit lim {};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) fail("the file size limit stays");
  }
  for (int i = 0; i < 5; ++i) write_both(i, "after");
  const fs::path logs[] = {room / "data" / "geometry.log", room / "evidence" / "fill-log.jsonl"};
  for (const fs::path& file : logs) {
    const std::string text = test_support::slurp(file);
    if (text.size() < 30'000) fail(file.string() + " never filled its room");
    for (const auto& line : torn_lines(file)) fail(file.string() + " holds a torn line: " + line);
    if (text.find("\"after\"") == std::string::npos)
      fail(file.string() + " lost what came after the room came back");
  }
  if (by == FullBy::SmallTmpfs) ::umount(room.c_str());
  std::error_code ec;
  fs::remove_all(root, ec);
  ::_exit(0);
}

class FullDisk : public ::testing::TestWithParam<FullBy> {};

TEST_P(FullDisk, EveryLineOfBothLogsParsesAfterTheRoomComesBack) {
  if (GetParam() == FullBy::SmallTmpfs && !can_mount_tmpfs())
    GTEST_SKIP() << "no tmpfs can be mounted here; the file size limit plays the full disk";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test_support::TempDir tmp("zav-full");
  EXPECT_EXIT(play_full_disk(GetParam(), tmp.path()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Logs, FullDisk,
                         ::testing::Values(FullBy::SmallTmpfs, FullBy::FileSizeLimit),
                         [](const auto& info) {
                           return info.param == FullBy::SmallTmpfs ? std::string("SmallTmpfs")
                                                                   : std::string("FileSizeLimit");
                         });

}  // namespace
