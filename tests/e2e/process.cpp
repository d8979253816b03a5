/*
 * Starts programs with posix_spawn and follows them to their end, in two ways. A Child is spawned
 * as the leader of its own process group, polled without blocking, and finally ended as a group by
 * signals to the negated pid. The status that waitpid hands out once is kept in wait_status_,
 * which running and reap_group fill and exit_code and describe only read. run_tool instead blocks
 * until a short program finishes and returns its captured output. web_processes looks from
 * outside, through /proc, and touches no child state.
 */
#include "process.h"
#include "support/eventually.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers borrow from `v`, so the strings must outlive the spawn call. The closing null is
// how exec finds the end of the list.
std::vector<char*> c_strings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// posix_spawn's attribute and file-action objects, freed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

std::string read_all(int fd) {
  std::string out;
  // The child wrote through a duplicate of this descriptor, which shares one file offset, so the
  // offset stands at the end of the output until it is moved back.
  lseek(fd, 0, SEEK_SET);
  char buf[8192];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

// A small file of /proc, whole; empty when it cannot be read.
std::string text_of(const std::filesystem::path& path) {
  // A process can vanish while /proc is being walked; its file then gives an empty text, which
  // matches no name.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

fw::Result<Child> Child::spawn(const SpawnSpec& spec) {
  SpawnSetup s;
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&s.actions, 1, spec.stdout_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&s.actions, 2, spec.stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The devserver's listening socket lives in this process: the shell must
  // not hold it open.
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  // Group 0 means a new group numbered like the child's own pid, which is what lets -pid_ address
  // it later.
  posix_spawnattr_setpgroup(&s.attr, 0);
  // Signal handling starts from the defaults whatever the test runner set.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  // Each attribute set above is ignored unless its flag is given here.
  posix_spawnattr_setflags(&s.attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto argv = c_strings(spec.argv);
  auto envp = c_strings(spec.env);
  pid_t pid = -1;
  // The error number is the return value, not errno. No PATH search happens here, unlike in
  // run_tool.
  int rc = posix_spawn(&pid, argv[0], &s.actions, &s.attr, argv.data(), envp.data());
  if (rc != 0) return fw::err("cannot start " + spec.argv[0] + ": " + std::strerror(rc));
  return Child(pid);
}

Child::Child(Child&& other) noexcept : pid_(other.pid_), wait_status_(other.wait_status_) {
  // The moved-from object must give up the pid, or its destructor would end the group the new
  // owner holds.
  other.pid_ = -1;
}

Child::~Child() {
  // This holds even after the leader was reaped, since its descendants may still be in the group.
  if (pid_ > 0) end_group();
}

bool Child::running() {
  // A reaped pid cannot be waited for again, so the kept status answers from then on.
  if (pid_ <= 0 || wait_status_) return false;
  int status = 0;
  // Without WUNTRACED a stopped child is not reported and still counts as running.
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) wait_status_ = status;
  return !wait_status_;
}

bool Child::wait_exit(std::chrono::milliseconds timeout) {
  return test_support::eventually([this] { return !running(); }, timeout, 20ms);
}

std::optional<int> Child::exit_code() const {
  if (!wait_status_ || !WIFEXITED(*wait_status_)) return std::nullopt;
  return WEXITSTATUS(*wait_status_);
}

// Tells the last status collected and does not poll: a child that has exited is "running" here
// until running or end_group reaps it.
std::string Child::describe() const {
  if (!wait_status_) return "running";
  if (WIFEXITED(*wait_status_))
    return "exited with code " + std::to_string(WEXITSTATUS(*wait_status_));
  if (WIFSIGNALED(*wait_status_)) {
    int sig = WTERMSIG(*wait_status_);
    return "killed by signal " + std::to_string(sig) + " (" + sigabbrev_np(sig) + ")";
  }
  return "stopped";
}

bool Child::reap_group() {
  int status = 0;
  // Reaping comes before the check below because a zombie still counts as a member of its group.
  // Descendants can be collected here only once they are children of this process, which
  // become_subreaper arranges for orphans.
  for (pid_t r; (r = waitpid(-pid_, &status, WNOHANG)) > 0;)
    if (r == pid_) wait_status_ = status;
  // Signal 0 delivers nothing; ESRCH says that the group has no member left.
  return kill(-pid_, 0) == -1 && errno == ESRCH;
}

bool Child::end_group(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return true;
  // The child leads its own group; its descendants (web processes, curl)
  // are in it unless they moved out.
  kill(-pid_, SIGTERM);
  auto reaped = [this] { return reap_group(); };
  // SIGKILL also ends a stopped process, on which SIGTERM would stay pending.
  if (!test_support::eventually(reaped, grace, 20ms)) kill(-pid_, SIGKILL);
  bool gone = test_support::eventually(reaped, 5s, 20ms);
  // Forgotten even when something survived, so a later call or the destructor does nothing;
  // wait_status_ stays readable.
  pid_ = -1;
  return gone;
}

fw::Result<ToolOutput> run_tool(const std::vector<std::string>& argv,
                                std::chrono::milliseconds timeout) {
  // Memory files take output of any length with nobody reading, where a full pipe would block the
  // tool. Close-on-exec keeps these descriptors out of the tool; the copies made by dup2 stay open
  // in it.
  int out_fd = memfd_create("tool-out", MFD_CLOEXEC);
  int err_fd = memfd_create("tool-err", MFD_CLOEXEC);
  struct Fds {
    int a, b;
    ~Fds() {
      if (a >= 0) close(a);
      if (b >= 0) close(b);
    }
  } fds{out_fd, err_fd};
  if (out_fd < 0 || err_fd < 0)
    return fw::err(std::string("memfd_create: ") + std::strerror(errno));

  SpawnSetup s;
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&s.actions, err_fd, 2);
  auto args = c_strings(argv);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &s.actions, &s.attr, args.data(), environ);
  if (rc != 0) return fw::err("cannot run " + argv[0] + ": " + std::strerror(rc));

  int status = 0;
  if (!test_support::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout,
                                10ms)) {
    kill(pid, SIGKILL);
    // Waits without WNOHANG, so the killed tool leaves no zombie.
    waitpid(pid, &status, 0);
    return fw::err(argv[0] + " did not finish in " + std::to_string(timeout.count()) + " ms");
  }
  ToolOutput result;
  // A tool ended by a signal gets the shell's convention: SIGKILL, 9, gives 137. A nonzero code is
  // still a result, not an error.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_all(out_fd);
  result.err = read_all(err_fd);
  return result;
}

void become_subreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::vector<pid_t> web_processes(pid_t shell) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // comm is cut to 15 characters.
    if (text_of(entry.path() / "comm") != "WebKitWebProces\n") continue;
    // stat: pid (comm) state ppid ...
    std::istringstream stat(text_of(entry.path() / "stat"));
    std::string pid, comm, state;
    pid_t parent = 0;
    // From "4242 (WebKitWebProces) S 4100" this reads parent 4100. Splitting at spaces works
    // because the name matched above has none. If the process is gone by now, parent stays 0.
    stat >> pid >> comm >> state >> parent;
    if (parent == shell) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace e2e
