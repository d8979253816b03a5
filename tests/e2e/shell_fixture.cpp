/*
 * Runs the shell binary in a throwaway folder against an in-process server and gathers the
 * evidence that a failed test prints. SetUp prepares the folder, the environment and the server;
 * each launch then joins a list whose first entry is the shell that waits watch. Tests act by
 * dropping trigger files and observe by polling server reports, log records, windows and request
 * lines. TearDown must collect stacks before it ends the processes, and it decides the folder's
 * fate last. The request lines are shared between the server's hook and the test, so both sides
 * take the same mutex.
 */
#include "shell_fixture.h"

#include "x11.h"

#include "devserver/http.h"
#include "devserver/state.h"
#include "support/eventually.h"
#include "support/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#ifndef ZAV_DESKTOP_BIN
#error "ZAV_DESKTOP_BIN must name the binary under test"
#endif

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The limit counts bytes, and the leading dots appear only when something was cut.
std::string tail(const std::string& text, std::size_t n) {
  return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

// The last `n` lines of a text.
std::string last_lines(const std::string& text, std::size_t n) {
  // Walks backwards counting newlines, after stepping over a final one so that it does not count
  // as an empty last line. With "a\nb\nc\n" and n = 2, the scan starts at 5, meets newlines at 3
  // and 1, and returns "b\nc\n". A text with fewer lines comes back whole.
  std::size_t at = text.size();
  if (at > 0 && text[at - 1] == '\n') --at;
  for (std::size_t seen = 0; at > 0; --at)
    if (text[at - 1] == '\n' && ++seen == n) break;
  return text.substr(at);
}

// gdb's stacks cut to what a CI log can hold: each process's header, its
// main thread's frames, and each other thread's line with its innermost
// frames, at most `limit` lines in all.
std::string brief_stacks(const std::string& stacks, std::size_t limit) {
  std::istringstream in(stacks);
  std::string out;
  std::size_t lines = 0;
  // How many frames the current thread may show; it starts at 0, so frame lines before the first
  // thread header are dropped.
  int frames = 0;
  for (std::string line; std::getline(in, line) && lines < limit;) {
    // The space after the 1 matters: without it "Thread 10" to "Thread 19" would also get the main
    // thread's 20 frames.
    if (line.starts_with("Thread ")) frames = line.starts_with("Thread 1 ") ? 20 : 2;
    // A frame line starts with its number, as in "#12 0x...", and atoi stops at the space. Frame
    // 12 is kept for the main thread (12 < 20) but dropped for another, which shows only #0 and
    // #1.
    const bool keep = line.starts_with("=== ") || line.starts_with("Thread ") ||
                      (line.size() > 1 && line[0] == '#' && std::atoi(line.c_str() + 1) < frames);
    if (!keep) continue;
    out += line.substr(0, 160) + "\n";
    ++lines;
  }
  if (lines == limit) out += "... (cut)\n";
  return out;
}

}  // namespace

std::string text(const fw::Json& j, const std::string& key) {
  // A value of another type is treated like a missing key, so a malformed report fails a
  // comparison instead of throwing.
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // Streams to the end instead of asking for the size first, because files under /proc, which are
  // read through here too, report a size of 0.
  s << in.rdbuf();
  return s.str();
}

void ShellTest::SetUp() {
  ASSERT_TRUE(fs::exists(ZAV_DESKTOP_BIN)) << "zav-desktop is not built: " << ZAV_DESKTOP_BIN;
  ASSERT_TRUE(std::getenv("DISPLAY") && std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      << "end-to-end tests need a display and a session bus: run them through tests/run_under_x.sh";
  // The static initialiser makes this call once per test process, however many tests run SetUp;
  // the comma operator only supplies a value to store.
  static const bool adopted = (become_subreaper(), true);
  (void)adopted;

  // mkdtemp writes the final name over the X's, so it needs a mutable buffer. dir_ is assigned
  // only after success; an empty dir_ therefore tells TearDown and explain_failure that there is
  // no folder.
  std::string pattern = (fs::temp_directory_path() / "zav-e2e-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "mkdtemp failed";
  dir_ = pattern;
  home_ = folders().home();
  // The shell chooses its application data and evidence folders below the
  // home, as it does for a user.
  private_env_ = test_support::make_private_env(
      dir_, {.named_folders = false, .carrier_portals = "http://localhost:3000/portal/"});

  const auto started = std::chrono::steady_clock::now();
  // Installed before the server starts so that the first request is recorded too. The hook holds
  // its own shared pointer to the lines rather than the fixture, and times count from SetUp, not
  // from a launch.
  server_.state().set_arrival_hook(
      [heard = heard_, started](const devserver::Request& r, std::string_view path) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
        const std::string agent = r.header("user-agent");
        // Only agents without this marker are written out, so a curl request reads "12 ms GET /
        // (curl/...)" while a web view's ends after the path. Tests tell the askers apart by this.
        const bool web_view = agent.find("AppleWebKit") != std::string::npos;
        std::lock_guard lock(heard->mutex);
        heard->lines.push_back(std::to_string(ms) + " ms " + r.method + " " + std::string(path) +
                               (web_view ? "" : " (" + agent + ")"));
      });
  auto port = server_.start(kCockpitPort);
  ASSERT_TRUE(port) << port.error();
}

void ShellTest::TearDown() {
  // Where a failed test's shells stand, while they still run: which thread
  // waits on what, when a debugger is at hand.
  if (HasFailure() && !dir_.empty() && fs::exists("/usr/bin/gdb"))
    for (std::size_t i = 0; i < children_.size(); ++i) {
      if (!children_[i]->running()) continue;
      // The shell and its web, network and helper processes: its group.
      const fs::path out = dir_ / ("launch-" + std::to_string(i) + ".stacks");
      // pgrep -g takes the child's pid as a process group id, so this relies on the child leading
      // its own group. tr turns the NUL separators of cmdline into spaces, and timeout caps each
      // gdb run at 30 s so that one stuck process cannot hold up the teardown.
      const std::string cmd =
          "for p in $(pgrep -g " + std::to_string(children_[i]->pid()) +
          "); do echo \"=== $p $(tr '\\0' ' ' </proc/$p/cmdline)\"; timeout 30 /usr/bin/gdb -p $p"
          " -batch -nx -ex 'thread apply all bt 30' 2>&1; done >'" +
          out.string() + "' 2>&1";
      if (std::system(cmd.c_str()) == 0)
        notes_.push_back("stacks of launch " + std::to_string(i) + ": " + out.string());
    }
  // The later launches first: the first shell is the one they talk to.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) {
    pid_t group = (*it)->pid();
    if (!(*it)->end_group()) ADD_FAILURE() << "processes of group " << group << " outlived SIGKILL";
  }
  server_.stop();
  // Asked again here because a group that outlived its end has just added a failure, and that too
  // must keep the folder.
  if (HasFailure()) {
    explain_failure();
  } else if (std::getenv("ZAV_E2E_KEEP")) {
    std::cerr << "[e2e] test folder kept (ZAV_E2E_KEEP): " << dir_ << "\n";
  } else if (!dir_.empty()) {
    // With an error code, a file that cannot be removed does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

void ShellTest::explain_failure() const {
  if (dir_.empty()) return;  // SetUp stopped before there was anything to show
  std::cerr << "[e2e] test folder kept: " << dir_ << "\n";
  for (const auto& note : notes_) std::cerr << "[e2e] " << note << "\n";
  for (std::size_t i = 0; i < children_.size(); ++i)
    std::cerr << "[e2e] launch " << i << ": " << children_[i]->describe() << "\n";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    if (entry.path().extension() != ".stderr") continue;
    std::cerr << "[e2e] --- " << entry.path().filename().string() << " (tail) ---\n"
              << tail(read_file(entry.path()), 3000) << "\n";
  }
  // The stacks in full stay in the folder; CI keeps only what is printed.
  for (std::size_t i = 0; i < children_.size(); ++i) {
    // The name must match the one TearDown writes; a launch that had already ended has no such
    // file.
    const fs::path stacks = dir_ / ("launch-" + std::to_string(i) + ".stacks");
    if (fs::exists(stacks))
      std::cerr << "[e2e] --- launch " << i << ": every thread's innermost frames ---\n"
                << brief_stacks(read_file(stacks), 500);
  }
  std::cerr << "[e2e] --- the event log (its last 40 records) ---\n"
            << last_lines(read_file(log_file()), 40) << "\n";
  fw::Json all = fw::Json::array();
  for (auto& r : reports()) all.push_back(r);
  // Pages choose what they report, so invalid UTF-8 is replaced; the default handler would throw
  // and lose the rest of this output.
  std::cerr << "[e2e] reports: " << all.dump(2, ' ', false, fw::Json::error_handler_t::replace)
            << "\n";
  std::lock_guard lock(heard_->mutex);
  const auto& lines = heard_->lines;
  // Compared before subtracting, since the sizes are unsigned: 250 lines start at 50, while 120
  // start at 0 instead of wrapping round.
  const std::size_t from = lines.size() > 200 ? lines.size() - 200 : 0;
  std::cerr << "[e2e] the devserver heard " << lines.size() << " requests"
            << (from ? " (the last 200)" : "") << ":\n";
  for (std::size_t i = from; i < lines.size(); ++i) std::cerr << "[e2e]   " << lines[i] << "\n";
}

std::vector<fw::Json> ShellTest::records(const std::string& kind) const {
  return test_support::logged(state_dir(), kind);
}

std::vector<std::string> ShellTest::environment(
    const std::map<std::string, std::string>& extra) const {
  auto env = private_env_;
  env["ZAV_COCKPIT_URL"] = kCockpitUrl;
  return test_support::launch_env(std::move(env), extra);
}

Child* ShellTest::launch(const std::string& name, const std::map<std::string, std::string>& extra) {
  return launch_binary(ZAV_DESKTOP_BIN, name, extra);
}

Child* ShellTest::launch_binary(const fs::path& binary, const std::string& name,
                                const std::map<std::string, std::string>& extra) {
  return launch_command({binary.string()}, name, extra);
}

Child* ShellTest::launch_command(std::vector<std::string> argv, const std::string& name,
                                 const std::map<std::string, std::string>& extra,
                                 const std::vector<std::string>& unset) {
  std::vector<std::string> env = environment(extra);
  // Runs on the finished list, so a name in `unset` wins even over `extra`. Matching up to the "="
  // keeps HOME from also removing a variable such as HOMEPAGE.
  std::erase_if(env, [&](const std::string& kv) {
    for (const auto& u : unset)
      if (kv.starts_with(u + "=")) return true;
    return false;
  });
  SpawnSpec spec{
      .argv = std::move(argv),
      .env = std::move(env),
      .stdout_path = dir_ / (name + ".stdout"),
      .stderr_path = dir_ / (name + ".stderr"),
  };
  auto child = Child::spawn(spec);
  if (!child) {
    // A failed start marks the test as failed but does not stop it, so callers must check for
    // null. Nothing joins the list, and the next successful launch could then become the one
    // shell() returns.
    ADD_FAILURE() << child.error();
    return nullptr;
  }
  // Each child lives behind its own pointer, so the address handed out stays valid when later
  // launches make the vector grow.
  children_.push_back(std::make_unique<Child>(std::move(child.value())));
  return children_.back().get();
}

bool ShellTest::wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  bool ended = false;  // a shell that ended has nothing more to show
  const bool held = test_support::eventually(
      [&] {
        // The predicate comes first: if it holds on the same poll in which the shell has ended,
        // the wait still succeeds.
        if (pred()) return true;
        ended = shell() && !shell()->running();
        // Returning true for an ended shell only stops the polling early; the `!ended` test below
        // turns that back into a failure. Before any launch shell() is null and only the timeout
        // applies.
        return ended;
      },
      timeout, 100ms);
  if (held && !ended) return true;
  notes_.push_back(ended ? "the shell " + shell()->describe() + " while a test waited"
                         : "a wait timed out after " + std::to_string(timeout.count()) + " ms");
  return false;
}

fs::path ShellTest::trigger_folder() const {
  return folders().tmp() / ("zav-triggers-" + std::to_string(::geteuid()));
}

bool ShellTest::drop(const std::string& name, const std::string& text) {
  if (!wait_for([&] { return fs::is_directory(trigger_folder()); }, std::chrono::seconds(30)))
    return false;
  const fs::path aside = trigger_folder() / (".part-" + name);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the rename. A rename inside one folder is atomic, so the reader never finds half a
  // script under the final name.
  std::ofstream(aside, std::ios::binary) << text;
  std::error_code ec;
  fs::rename(aside, trigger_folder() / name, ec);
  // The channel takes the file within its 0.3 s beat.
  return !ec &&
         wait_for([&] { return !fs::exists(trigger_folder() / name); }, std::chrono::seconds(10));
}

std::vector<fw::Json> ShellTest::reports() const { return server_.state().reports(); }

std::vector<std::string> ShellTest::heard() const {
  // Returns a copy made under the lock, so callers can walk it while requests keep arriving.
  std::lock_guard lock(heard_->mutex);
  return heard_->lines;
}

std::vector<fw::Json> ShellTest::reports_of(const std::string& kind) const {
  std::vector<fw::Json> out;
  for (auto& r : reports())
    if (text(r, "kind") == kind) out.push_back(r);
  return out;
}

std::optional<fw::Json> ShellTest::report(const std::string& kind, const std::string& name) const {
  for (auto& r : reports())
    if (text(r, "kind") == kind && (name.empty() || text(r, "name") == name)) return r;
  return std::nullopt;
}

std::string ShellTest::window_id(const std::string& title) const {
  auto all = windows();
  // A failed window listing gives the same "" as a missing title, so pollers simply try again.
  if (!all) return {};
  for (const auto& w : *all)
    if (w.title == title) return w.id;
  return {};
}

std::vector<pid_t> ShellTest::shell_processes() const {
  std::error_code ec;
  // /proc/<pid>/exe shows the path with links resolved, so the binary's path has to be resolved as
  // well before the two are compared.
  const fs::path binary = fs::canonical(ZAV_DESKTOP_BIN, ec);
  const std::string home_entry = "HOME=" + home_.string();
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    // A process that has just exited, or whose link may not be read, yields an empty path and is
    // skipped instead of throwing.
    if (fs::read_symlink(entry.path() / "exe", link_ec) != binary) continue;
    std::string environ_text = read_file(entry.path() / "environ");
    std::istringstream vars(environ_text);
    // Entries in environ are separated by NUL bytes. The whole entry is compared, so a home whose
    // path merely begins with this one does not match.
    for (std::string var; std::getline(vars, var, '\0');)
      if (var == home_entry) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
  }
  return found;
}

}  // namespace e2e
