#pragma once
// The update roads on the headless backend: the window `main` with the
// cockpit page listening for `zav-update`, folders and an environment of the
// test's own, and an update service that answers what each case needs.

#include "base/evlog.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"
#include "support/files.h"
#include "support/private_env.h"
#include "updates/quiet.h"
#include "updates/roads.h"
#include "updates/services.h"
#include "updates/state.h"
#include "updates/swap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>

namespace updates_test {

namespace fs = std::filesystem;

inline updates::Release release(const std::string& version) {
  return {version, "notes", "2026-12-16T00:00:00Z",
          "https://updates.test/zav-" + version + ".tar.gz", "sig"};
}

// Answers as told and counts what the roads asked of it.
struct FakeService final : updates::UpdateService {
  fw::Result<std::optional<updates::Release>> checked = std::optional<updates::Release>();
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> pieces;
  fw::Result<std::string> downloaded = std::string("verified archive");
  fw::Status installed;
  int downloads = 0;
  std::vector<std::string> installs;  // the archives handed to install

  fw::Result<std::optional<updates::Release>> check() override { return checked; }
  fw::Result<std::string> download(const updates::Release&,
                                   const updates::OnPiece& on_piece) override {
    ++downloads;
    for (auto [len, total] : pieces)
      if (on_piece) on_piece(len, total);
    return downloaded;
  }
  std::optional<fs::path> prefix;  // when set, installs replace it for real
  fw::Status install(const updates::Release&, const std::string& archive) override {
    installs.push_back(archive);
    if (prefix) return updates::replace_prefix(*prefix, archive);
    return installed;
  }
};

// Members are open: the case tables arrange them through a reference.
class RoadTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "zav-roads-XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    root_ = t;
    env_ = std::make_unique<fw::ScopedEnv>(test_support::make_private_env(root_));
    fs::create_directories(folders().evidence());
    fw::AppSpec s;
    s.info = {"Zav Helmora Staging", "0.1.89", "com.orvanel.helmora.desktop.staging"};
    app_ = fw::HeadlessApp::create(s);
    auto w = app_->create_window(
        {.label = "main", .title = "Zav Helmora STAGING", .width = 1200, .height = 800});
    ASSERT_TRUE(w) << w.error();
    fw::WebviewOptions o;
    o.label = "cockpit";
    o.url = fw::local_url("connecting.html");
    ASSERT_TRUE((*w)->add_webview(std::move(o)));
    app_->pump();
    ASSERT_TRUE(app_->invoke("cockpit", "event:listen", fw::Json{{"event", "zav-update"}}).ok());
    service_ = std::make_shared<FakeService>();
    setup_error_.reset();
    real_setup_ = false;
    timeouts_.clear();
    endpoint_.reset();
    relaunches_ = 0;
  }
  void TearDown() override {
    app_.reset();
    env_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A clean slate inside one test, for tables of whole road runs.
  void fresh() {
    TearDown();
    SetUp();
  }

  updates::RoadDeps deps() {
    updates::RoadDeps d;
    d.make_service = [this](std::chrono::seconds timeout,
                            const std::optional<std::string>& endpoint) -> updates::MadeService {
      timeouts_.push_back(timeout);
      endpoint_ = endpoint;
      if (setup_error_) return *setup_error_;
      // The real set-up, for what it refuses before any request.
      if (real_setup_) return updates::real_road_deps().make_service(timeout, endpoint);
      return service_;
    };
    d.relaunch = [this]() -> fw::Status {
      ++relaunches_;
      return {};
    };
    d.clock = clock_;
    return d;
  }

  // The `zav-update` payloads the cockpit page heard, in order.
  std::vector<fw::Json> heard() {
    app_->pump();
    std::vector<fw::Json> out;
    for (auto& e : app_->events("cockpit"))
      if (e.name == "zav-update") out.push_back(e.payload);
    return out;
  }

  // The data of every "update" record, in order.
  std::vector<fw::Json> records() const {
    return test_support::logged(folders().evidence(), "update");
  }
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (auto& r : records()) out.push_back(r.value("stage", ""));
    return out;
  }

  // Where the private environment put the shell's folders.
  test_support::PrivateFolders folders() const { return {root_}; }
  fs::path restore_file() const { return folders().data() / "quietupdate1-restore.json"; }

  fs::path root_;
  std::unique_ptr<fw::ScopedEnv> env_;
  std::shared_ptr<fw::HeadlessApp> app_;
  std::shared_ptr<FakeService> service_;
  std::optional<updates::ServiceSetupError> setup_error_;
  bool real_setup_ = false;
  std::vector<std::chrono::seconds> timeouts_;
  std::optional<std::string> endpoint_;
  std::atomic<int> relaunches_{0};
  const fw::Clock* clock_ = &fw::real_clock();
};

}  // namespace updates_test
