#pragma once
// The fixture of every end-to-end test: a fresh HOME with its XDG folders,
// the devserver in-process on 127.0.0.1:3000 (the port the cockpit grant
// names), and the real zav-desktop started with an explicit environment.
// Whatever it starts is ended in TearDown. The test folder is kept when the
// test fails, or always with ZAV_E2E_KEEP set.

#include "devserver/server.h"
#include "framework/json.h"
#include "process.h"
#include "support/private_env.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

inline constexpr std::uint16_t kCockpitPort = 3000;
inline constexpr const char* kCockpitUrl = "http://localhost:3000/";
// The devserver, for addresses built on it.
inline constexpr const char* kServer = "http://localhost:3000";
inline constexpr const char* kWindowTitle = "Zav Helmora STAGING";
inline constexpr const char* kProductName = "Zav Helmora Staging";
// Start-up waits for the update check (off here) and a 2 s probe; WebKit's
// first page load under Xvfb adds a few seconds more.
inline constexpr auto kStartTimeout = std::chrono::seconds(30);
inline constexpr auto kPageTimeout = std::chrono::seconds(45);

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The shell's environment: only what is listed here, `extra` last (it may
  // replace a default).
  std::vector<std::string> environment(const std::map<std::string, std::string>& extra = {}) const;

  // Starts the binary; its output goes to <name>.stdout / <name>.stderr in
  // the test folder. The first launch is "the shell" that waits watch.
  Child* launch(const std::string& name = "shell",
                const std::map<std::string, std::string>& extra = {});
  // The same with another executable (an installed copy of the binary).
  Child* launch_binary(const fs::path& binary, const std::string& name,
                       const std::map<std::string, std::string>& extra = {});
  // The same with a whole command line (a wrapper such as prlimit before the
  // binary), and the variables named in `unset` left out.
  Child* launch_command(std::vector<std::string> argv, const std::string& name,
                        const std::map<std::string, std::string>& extra = {},
                        const std::vector<std::string>& unset = {});

  // Polls `pred` until it holds or `timeout` passes. Gives up at once, with
  // the reason in the failure output, when the shell has exited.
  bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

  // The shell's private trigger folder; with ZAV_T8_DRIVE=1 its
  // "zav-cockpit-eval" file is a script for the webview `cockpit`.
  fs::path trigger_folder() const;
  // Drops a trigger file whole (written aside, then renamed into place) and
  // waits until the shell took it, so that the next drop cannot overwrite it.
  bool drop(const std::string& name, const std::string& text);

  // The devserver's reports, in the order they arrived.
  std::vector<fw::Json> reports() const;
  // Every request the devserver heard, in order: "<ms> ms <METHOD> <path>",
  // then " (<user agent>)" unless a web view asked.
  std::vector<std::string> heard() const;
  // Every report of `kind`, in order.
  std::vector<fw::Json> reports_of(const std::string& kind) const;
  // The first report of `kind` (and `name`, when given).
  std::optional<fw::Json> report(const std::string& kind, const std::string& name = "") const;

  // The X id of the first window named `title`, or "" when there is none.
  std::string window_id(const std::string& title) const;
  bool has_window(const std::string& title) const { return !window_id(title).empty(); }

  // Running processes of the binary whose HOME is this test's.
  std::vector<pid_t> shell_processes() const;

  fs::path state_dir() const { return home_ / ".local/state" / kProductName; }
  // The shell's application data folder, as it chooses it below the home.
  fs::path data_folder() const {
    return home_ / ".local/share/com.orvanel.helmora.desktop.staging";
  }
  fs::path log_file() const { return state_dir() / "fill-log.jsonl"; }
  // The data of the event-log records of `kind`, oldest first.
  std::vector<fw::Json> records(const std::string& kind) const;
  const fs::path& dir() const { return dir_; }
  const fs::path& home() const { return home_; }
  test_support::PrivateFolders folders() const { return {dir_}; }
  // The variables of the launched shells' own folders.
  const std::map<std::string, std::string>& private_env() const { return private_env_; }
  Child* shell() const { return children_.empty() ? nullptr : children_.front().get(); }

  devserver::Server server_;

 private:
  void explain_failure() const;

  fs::path dir_;  // the test folder: logs, screenshots, and HOME below it
  fs::path home_;
  std::map<std::string, std::string> private_env_;  // the shell's folders below dir_
  std::vector<std::unique_ptr<Child>> children_;
  std::vector<std::string> notes_;  // why waits gave up
  // Every request the devserver heard, in order, shown when a test fails:
  // whether a page that never loaded was ever asked for, and by whom.
  struct Heard {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Heard> heard_ = std::make_shared<Heard>();
};

// The string at `key` of an object; "" when absent or not a string (pages
// report what they like).
std::string text(const fw::Json& j, const std::string& key);

// Reads a whole file; "" when it cannot be read.
std::string read_file(const fs::path& path);

}  // namespace e2e
