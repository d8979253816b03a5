#include "framework/process.h"

#include <gtest/gtest.h>

#include <chrono>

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

TEST(RunProcess, MissingProgramIsAnError) {
  auto r = run_process({"zav-no-such-tool-here"});
  EXPECT_FALSE(r);
  EXPECT_FALSE(run_process({}));
}

}  // namespace
}  // namespace fw
