#pragma once
// The link's tests against the devserver on a free loopback port: a fresh
// HOME (so the event log lands in the test's folder), the cockpit address
// pointed at the server, no session cookie, and small wrappers around the
// real curl that record what a call put on the command line.

#include "devserver/server.h"
#include "framework/env.h"
#include "framework/json.h"
#include "cockpit/services.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cockpit {

namespace fs = std::filesystem;

// Drives `clock` past each pause of the thread running `done`: one step of
// `step` per pause, waiting for the sleeper to wake before the next.
template <typename Done>
void drive(fw::ManualClock& clock, std::chrono::milliseconds step, Done done) {
  while (!done()) {
    if (!clock.wait_for_sleepers(1, std::chrono::milliseconds(20))) continue;
    clock.advance(step);
    // The sleeper wakes at once; one that is already asleep again after this
    // long has done its work in between.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (clock.sleepers() > 0 && !done() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }
}


class LinkServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zav-link-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto port = server_.start(0, 4);
    ASSERT_TRUE(port) << port.error();
    env_.set("HOME", (dir_ / "home").string());
    env_.set("XDG_STATE_HOME", (dir_ / "state").string());
    env_.set("XDG_DATA_HOME", (dir_ / "data").string());
    env_.set("ZAV_COCKPIT_URL", server_url());
    *SESSION_COOKIE.lock() = "";
  }

  void TearDown() override {
    server_.stop();
    *SESSION_COOKIE.lock() = "";
    std::error_code ec;
    if (!HasFailure()) fs::remove_all(dir_, ec);
  }

  std::string server_url() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/"; }

  // A loopback port nobody listens on.
  static std::uint16_t dead_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);  // bound, never listened: connections are refused
    return ntohs(a.sin_port);
  }

  // Every record of the event log, oldest first.
  std::vector<fw::Json> records() const {
    std::vector<fw::Json> out;
    if (!fs::exists(dir_ / "state")) return out;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "state")) {
      if (entry.path().filename() != "fill-log.jsonl") continue;
      std::istringstream in(test_support::slurp(entry.path()));
      for (std::string line; std::getline(in, line);)
        if (auto j = fw::parse_json(line)) out.push_back(std::move(*j));
    }
    return out;
  }

  std::optional<fw::Json> last_record(const std::string& kind) const {
    std::optional<fw::Json> found;
    for (auto& r : records())
      if (r.value("kind", "") == kind) found = r;
    return found;
  }

  // A curl that writes its arguments, one a line, to args.txt first.
  fs::path recording_curl() {
    return script("record-curl", "printf '%s\\n' \"$@\" > '" + (dir_ / "args.txt").string() + "'\nexec curl \"$@\"\n");
  }
  std::string recorded_args() const { return test_support::slurp(dir_ / "args.txt"); }

  // A curl that notes how many of its kind run at once.
  fs::path counting_curl() {
    const std::string d = (dir_ / "running").string();
    const std::string log = (dir_ / "counts.txt").string();
    return script("count-curl", "mkdir -p '" + d + "'\ntouch '" + d + "'/$$\nls '" + d + "' | wc -l >> '" + log +
                                    "'\ncurl \"$@\"\nrc=$?\nrm -f '" + d + "'/$$\nexit $rc\n");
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

  fs::path dir_;
  fw::ScopedEnv env_{{}};
  devserver::Server server_;
};

}  // namespace cockpit
