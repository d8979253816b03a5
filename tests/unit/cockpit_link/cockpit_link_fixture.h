#pragma once
// The cockpit link's tests against the devserver on a free loopback port: a fresh
// HOME (so the event log lands in the test's folder), the cockpit address
// pointed at the server, a headless application of the test's own on request,
// and small wrappers around the real curl that record what a call put on the
// command line.

#include "cockpit_link/services.h"
#include "cockpit_link/state.h"
#include "framework/headless/headless_app.h"
#include "framework/json.h"
#include "support/devserver_test.h"
#include "support/files.h"
#include "support/ports.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cockpit_link {

namespace fs = std::filesystem;

// Drives `clock` past each pause of the thread running `done`: one step of
// `step` per pause, each once the thread has gone to sleep again after the
// last step.
template <typename Done>
void drive(fw::ManualClock& clock, std::chrono::milliseconds step, Done done) {
  int next = 1;
  while (!done()) {
    if (!clock.wait_sleeps(next, std::chrono::milliseconds(20))) continue;
    next = clock.sleeps() + 1;
    clock.advance(step);
  }
}

// The folder is kept when a test failed: the recorded command lines and the
// logs are there.
class CockpitLinkServerTest : public test_support::DevserverTest {
 protected:
  CockpitLinkServerTest() : DevserverTest("zav-link", test_support::TempDir::Keep::OnFailure) {}

  void TearDown() override {
    if (app_) {
      app_->exit(0);
      (void)app_->stop_threads();
      app_.reset();
    }
    DevserverTest::TearDown();
  }

  // The test's application (a bare one unless the fixture made its own):
  // the cockpit link's state is its own, so every test starts with none. Tests call
  // it from many threads at once: the first use makes it under a lock.
  fw::HeadlessApp& app() {
    std::lock_guard lock(app_mu_);
    if (!app_) app_ = fw::HeadlessApp::create(fw::AppSpec{});
    return *app_;
  }

  static std::uint16_t dead_port() { return test_support::dead_loopback_port(); }

  // Every record of the event log, oldest first.
  std::vector<fw::Json> records() const {
    std::vector<fw::Json> out;
    std::istringstream in(test_support::slurp(log_file()));
    for (std::string line; std::getline(in, line);)
      if (auto j = fw::parse_json(line)) out.push_back(std::move(*j));
    return out;
  }

  fs::path log_file() const { return folders().evidence() / "fill-log.jsonl"; }

  std::optional<fw::Json> last_record(const std::string& kind) const {
    std::optional<fw::Json> found;
    for (auto& r : records())
      if (r.value("kind", "") == kind) found = r;
    return found;
  }

  // A curl that writes its arguments, one a line, to args.txt first.
  fs::path recording_curl() {
    return script("record-curl", "printf '%s\\n' \"$@\" > '" + (dir_ / "args.txt").string() +
                                     "'\nexec curl \"$@\"\n");
  }
  std::string recorded_args() const { return test_support::slurp(dir_ / "args.txt"); }

  // A curl that notes how many of its kind run at once.
  fs::path counting_curl() {
    const std::string d = (dir_ / "running").string();
    const std::string log = (dir_ / "counts.txt").string();
    return script("count-curl", "mkdir -p '" + d + "'\ntouch '" + d + "'/$$\nls '" + d +
                                    "' | wc -l >> '" + log + "'\ncurl \"$@\"\nrc=$?\nrm -f '" + d +
                                    "'/$$\nexit $rc\n");
  }
  int max_counted() const {
    std::istringstream in(test_support::slurp(dir_ / "counts.txt"));
    int most = 0;
    for (int n; in >> n;) most = std::max(most, n);
    return most;
  }

  fs::path script(const std::string& name, const std::string& body) {
    fs::path p = dir_ / name;
    test_support::write_text(p, "#!/bin/sh\n" + body);
    ::chmod(p.c_str(), 0700);
    return p;
  }

  std::mutex app_mu_;
  std::shared_ptr<fw::HeadlessApp> app_;
};

}  // namespace cockpit_link
