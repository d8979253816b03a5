#include "framework/process.h"

#include "framework/threads.h"
#include "support/eventually.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

namespace fw {
namespace {

TEST(RunProcess, ExitCodeAndCapturedStreams) {
  ProcessOptions o;
  o.capture_stdout = true;
  o.capture_stderr = true;
  auto r = run_process({"sh", "-c", "printf out; printf err >&2; exit 3"}, o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->timed_out);
  EXPECT_EQ(r->out, "out");
  EXPECT_EQ(r->err, "err");
}

TEST(RunProcess, ArgumentsAreNeverInterpretedByAShell) {
  ProcessOptions o;
  o.capture_stdout = true;
  auto r = run_process({"printf", "%s", "$(echo no); rm -rf /nonexistent"}, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "$(echo no); rm -rf /nonexistent");
}

TEST(RunProcess, StandardInputIsFed) {
  ProcessOptions o;
  o.capture_stdout = true;
  o.stdin_data = std::string(200000, 'x');  // more than a pipe buffer
  auto r = run_process({"wc", "-c"}, o);
  ASSERT_TRUE(r);
  EXPECT_EQ(std::stoul(r->out), 200000u);
}

// A child that exits without reading its input: the write meets a closed
// pipe. The child's exit is the answer, and the caller lives on even where
// SIGPIPE still had its default action when run_process was called (a
// fresh process, so nothing ignored it before).
TEST(RunProcess, AChildThatExitsWithoutReadingItsInputLeavesTheCallerRunning) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto refuse = [] {
    ProcessOptions o;
    o.capture_stdout = true;
    o.stdin_data = std::string(4 << 20, 'x');  // far more than a pipe holds
    return run_process({"sh", "-c", "printf early; exit 7"}, o);
  };
  EXPECT_EXIT(
      {
        ::signal(SIGPIPE, SIG_DFL);
        auto r = refuse();
        std::_Exit(r && r->exit_code == 7 && r->out == "early" && !r->timed_out ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  auto r = refuse();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_EQ(r->out, "early");
  EXPECT_TRUE(r->input_refused);
  EXPECT_FALSE(r->timed_out);
}

TEST(RunProcess, AStopRequestEndsTheChildAtOnce) {
  // The child says it runs by leaving a file, then sleeps far longer than
  // the join below may take: only the stop can end it in time.
  const std::string marker = ::testing::TempDir() + "zav-child-runs-" + std::to_string(::getpid());
  ::unlink(marker.c_str());
  ThreadGroup group("test");
  std::promise<Result<ProcessResult>> out;
  ASSERT_TRUE(group.start("runner", [&] {
    ProcessOptions o;
    o.timeout = std::chrono::hours(1);
    out.set_value(run_process({"sh", "-c", ": > \"$0\"; exec sleep 3600", marker}, o));
  }));
  test_support::eventually([&] { return ::access(marker.c_str(), F_OK) == 0; },
                           std::chrono::seconds(60));
  ASSERT_EQ(::access(marker.c_str(), F_OK), 0) << "the child never ran";
  ::unlink(marker.c_str());
  EXPECT_TRUE(group.stop_and_join(std::chrono::seconds(60)).empty());
  auto r = out.get_future().get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->stopped);
  EXPECT_FALSE(r->timed_out);
}

TEST(RunProcess, AThreadAlreadyAskedToStopStartsNoChild) {
  // A program that cannot start tells whether a start was tried at all: a
  // start that is killed at once would leave no trace to check.
  std::stop_source stop;
  stop.request_stop();
  std::optional<Result<ProcessResult>> r;
  with_stop_token(stop.get_token(), [&] { r = run_process({"zav-no-such-program"}); });
  ASSERT_TRUE(*r) << "a start was tried after the stop: " << r->error();
  EXPECT_TRUE((*r)->stopped);
  EXPECT_FALSE((*r)->timed_out);
}

TEST(RunProcess, HungToolIsKilledAtTheLimit) {
  ProcessOptions o;
  o.timeout = std::chrono::milliseconds(300);
  o.capture_stdout = true;
  auto start = std::chrono::steady_clock::now();
  auto r = run_process({"sh", "-c", "sleep 30 & sleep 30"}, o);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_LT(took, std::chrono::seconds(5));
}

// A pipe opened without close-on-exec, as some libraries open their
// sockets, moved above the descriptor numbers the inputs take.
struct LeakyPipe {
  int fd[2] = {-1, -1};
  LeakyPipe() {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    for (int i : {0, 1}) {
      fd[i] = ::fcntl(p[i], F_DUPFD, 20);
      ::close(p[i]);
    }
  }
  ~LeakyPipe() {
    ::close(fd[0]);
    ::close(fd[1]);
  }
};

TEST(RunProcess, TheChildGetsItsInputsAndNoOtherDescriptorOfOurs) {
  LeakyPipe leak;
  ProcessOptions o;
  o.capture_stdout = true;
  o.extra_inputs[3] = "config";
  const std::string probe =
      "for n in 3 " + std::to_string(leak.fd[0]) + " " + std::to_string(leak.fd[1]) +
      "; do if [ -e /proc/self/fd/$n ]; then printf '%s ' $n; fi; done; cat <&3";
  auto r = run_process({"sh", "-c", probe}, o);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->out, "3 config");
}

TEST(CloseOnExec, MarksEveryDescriptorFromThreeUp) {
  LeakyPipe leak;
  ASSERT_EQ(::fcntl(leak.fd[1], F_GETFD) & FD_CLOEXEC, 0);
  const int stderr_flags = ::fcntl(2, F_GETFD);
  close_on_exec_from_3();
  EXPECT_NE(::fcntl(leak.fd[0], F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(leak.fd[1], F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(::fcntl(2, F_GETFD), stderr_flags) << "the standard streams pass on";
}

TEST(RunProcess, MissingProgramIsAnError) {
  auto r = run_process({"zav-no-such-tool-here"});
  EXPECT_FALSE(r);
  EXPECT_FALSE(run_process({}));
}

// A child never outlives the process that started it, not even one killed
// outright: the starter here is a process of its own, killed with SIGKILL
// while its child sleeps.
TEST(RunProcess, AChildDiesWithTheProcessThatStartedIt) {
  test_support::TempDir dir("zav-pdeath");
  const std::string noted = (dir.path() / "child").string();
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    ProcessOptions o;
    o.timeout = std::chrono::minutes(10);
    (void)run_process({"sh", "-c",
                       "echo $$ > '" + noted + ".part' && mv '" + noted + ".part' '" + noted +
                           "' && exec sleep 600"},
                      o);
    ::_exit(0);
  }
  pid_t child = 0;
  test_support::eventually(
      [&] {
        std::ifstream(noted) >> child;
        return child != 0;
      },
      std::chrono::seconds(15), std::chrono::milliseconds(50));
  ::kill(starter, SIGKILL);
  ::waitpid(starter, nullptr, 0);
  ASSERT_GT(child, 0) << "the child never started";
  // Gone, or a zombie left to whoever adopted it.
  auto gone = [child] {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return text.empty() ||
           (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z');
  };
  const bool ended =
      test_support::eventually(gone, std::chrono::seconds(20), std::chrono::milliseconds(100));
  if (!ended) ::kill(child, SIGKILL);
  EXPECT_TRUE(ended) << "the child outlived the process that started it";
}

}  // namespace
}  // namespace fw
