// A page cannot push the evidence out of the event log: in the per-user log
// folder, where the log rotates at 20 MiB and the folder is pruned past
// 200 MiB, a flood of large probe reports from a carrier page leaves the
// launch record in place.

#include "base/evlog.h"
#include "base/evlog_budget.h"
#include "base/folders.h"
#include "context/context.h"
#include "core_fixture.h"
#include "shell/setup.h"

#include <fstream>
#include <functional>

namespace shell_core_test {
namespace {

class LogFloodTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    // The folder a user's log goes to: the one that rotates and is pruned.
    env_->unset("ZAV_EVIDENCE_DIR");
    base::evlog_rotate::FIRST = true;
    auto ctx = context::build_context({});
    ASSERT_TRUE(ctx) << ctx.error();
    grants_ = ctx->grants;
    bare_app();
    ASSERT_TRUE(app_->create_window({.label = "main"}));
    fw::WebviewOptions o;
    o.label = "carrier_fg";
    ASSERT_TRUE(app_->window("main")->add_webview(std::move(o)));
    auto nav = app_->navigate("carrier_fg", "https://uploads.fglife-sales.test/");
    ASSERT_TRUE(nav && *nav);
  }
  void TearDown() override {
    CoreTest::TearDown();
    base::evlog_rotate::FIRST = true;
  }

  // The records of `kind` in every log file of the folder, live or rotated.
  std::vector<fw::Json> logged_anywhere(const std::string& kind) const {
    std::vector<fw::Json> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base::mac_log_dir(home_), ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("fill-log", 0) != 0) continue;
      std::istringstream in(slurp(entry.path()));
      for (std::string line; std::getline(in, line);)
        if (auto j = fw::parse_json(line); j && j->value("kind", "") == kind)
          out.push_back(std::move(*j));
    }
    return out;
  }
};

// Each flood is 64 MiB of page text, in a folder whose shots already take
// 180 MiB: unbounded, the first rotation carries the total past the prune's
// 200 MiB and the oldest file, the launch record's log, goes first.
TEST_F(LogFloodTest, AFloodOfLargePageTextsKeepsTheLaunchRecord) {
  const std::string big(std::size_t{8} << 20, 'd');
  // A probe that others hear is bounded on its own; the largest one taken
  // is still cut in the log.
  const std::string probe_detail(std::size_t{60} << 10, 'd');
  struct Flood {
    const char* what;
    const char* command;
    const char* kind;  // the record each call writes
    std::function<fw::Json(int)> args;
    std::vector<std::string> cut;  // the pointers each record names
    std::size_t longest;           // the length of each text cut
  } floods[] = {
      {"probe reports",
       "probe_report",
       "probe",
       [&](int) {
         return fw::Json{{"probe", {{"detail", probe_detail}, {"kind", "fill"}, {"ok", true}}}};
       },
       {"/detail"},
       probe_detail.size()},
      {"page reports",
       "carrier_page",
       "page",
       [&](int i) {
         return fw::Json{{"info",
                          {{"hasPassword", false},
                           {"href", "https://uploads.fglife-sales.test/?" + big},
                           {"title", std::to_string(i) + big}}}};
       },
       {"/href", "/title"},
       big.size()},
  };
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.what);
    std::error_code ec;
    fs::remove_all(base::mac_log_dir(home_), ec);
    base::evlog_rotate::FIRST = true;
    const fs::path filler = base::mac_log_dir(home_) / "shots" / "filler.png";
    fs::create_directories(filler.parent_path());
    std::ofstream(filler).close();
    fs::resize_file(filler, std::size_t{180} << 20);  // sparse: no disk behind it
    // Newer than any log: the prune takes the oldest first.
    fs::last_write_time(filler, fs::file_time_type::clock::now() + std::chrono::hours(24));
    base::evlog_pinned("launch", shell::launch_record());
    ASSERT_EQ(logged_anywhere("launch").size(), 1u);

    constexpr int kCalls = 8;
    for (int i = 0; i < kCalls; ++i) {
      auto call = app_->invoke("carrier_fg", flood.command, flood.args(i));
      ASSERT_TRUE(call.ok()) << call.error();
    }

    EXPECT_EQ(logged_anywhere("launch").size(), 1u);
    const auto records = logged_anywhere(flood.kind);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kCalls));
    for (const auto& r : records) {
      ASSERT_TRUE(r.contains("cut")) << r.dump().substr(0, 200);
      for (const auto& pointer : flood.cut) {
        EXPECT_GE(r["cut"].value(pointer, std::size_t{0}), flood.longest) << pointer;
        EXPECT_LE(r["data"][fw::Json::json_pointer(pointer)].get<std::string>().size(),
                  base::kRecordTextMax);
      }
    }
  }
}

// A page's flood of small probes through the application's own commands,
// on a driven clock: its budget's burst is written, the rest is counted
// and told in one record once the page may write again, and another
// page's records go on being written throughout.
TEST_F(LogFloodTest, APagesFloodOfProbesStaysWithinItsBudget) {
  base::set_record_limits({});
  fw::ManualClock clock;
  fw::AppSpec s = spec();
  s.clock = &clock;
  app_ = fw::HeadlessApp::create(s);
  ASSERT_TRUE(shell::wire_subsystems(*app_));
  ASSERT_TRUE(app_->create_window({.label = "main"}));
  for (const char* label : {"carrier_nationallife", "carrier_fg"}) {
    fw::WebviewOptions o;
    o.label = label;
    ASSERT_TRUE(app_->window("main")->add_webview(std::move(o)));
  }
  ASSERT_TRUE(
      *app_->navigate("carrier_nationallife", "https://www.nationallife-agents.test/probe"));
  ASSERT_TRUE(*app_->navigate("carrier_fg", "https://uploads.fglife-sales.test/"));

  auto probe = [&](const char* label, const std::string& kind) {
    auto call = app_->invoke(
        label, "probe_report",
        {{"probe", {{"kind", kind}, {"ok", true}, {"detail", std::string(4000, 'd')}}}});
    ASSERT_TRUE(call.ok()) << call.error();
  };
  auto count = [&](const std::string& probe_kind) {
    std::size_t n = 0;
    for (const auto& r : logged_anywhere("probe")) n += r["data"]["kind"] == probe_kind ? 1 : 0;
    return n;
  };
  const base::RecordLimits limits;
  constexpr int kFlood = 3000;
  for (int i = 0; i < kFlood; ++i) {
    probe("carrier_nationallife", std::string(4000, 'k'));
    if (i % 100 == 0) probe("carrier_fg", "beside");
  }
  const std::size_t written = count(std::string(4000, 'k'));
  EXPECT_GT(written, 0u);
  EXPECT_LE(written * 8000, limits.burst_bytes + 8000);
  EXPECT_EQ(count("beside"), static_cast<std::size_t>(kFlood / 100));
  EXPECT_TRUE(logged_anywhere(base::kDroppedKind).empty()) << "told before the page had room";

  clock.advance(std::chrono::seconds(2));
  probe("carrier_nationallife", "after");
  EXPECT_EQ(count("after"), 1u);
  const auto dropped = logged_anywhere(base::kDroppedKind);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["data"]["webview"], "carrier_nationallife");
  EXPECT_EQ(dropped[0]["data"]["origin"], "https://www.nationallife-agents.test");
  EXPECT_EQ(dropped[0]["data"]["records"].get<std::size_t>() + written,
            static_cast<std::size_t>(kFlood));
  base::set_record_limits({});
}

// The same through a command that runs on the blocking pool: what its body
// logs on the pool's worker is the calling page's, within its budget, on the
// application's clock.
TEST_F(LogFloodTest, APagesFloodOfPoolCallsStaysWithinItsBudget) {
  base::set_record_limits({});
  fw::ManualClock clock;
  fw::AppSpec s = spec();
  s.clock = &clock;
  app_ = fw::HeadlessApp::create(s);
  ASSERT_TRUE(shell::wire_subsystems(*app_));
  ASSERT_TRUE(app_->create_window({.label = "main"}));
  fw::WebviewOptions o;
  o.label = "carrier_fg";
  ASSERT_TRUE(app_->window("main")->add_webview(std::move(o)));
  ASSERT_TRUE(*app_->navigate("carrier_fg", "https://uploads.fglife-sales.test/"));

  auto beat = [&](const std::string& note) {
    auto call = app_->invoke("carrier_fg", "bg_message",
                             {{"msg", {{"type", "zav-part2-beat"}, {"note", note}}}});
    ASSERT_TRUE(app_->pump_until([&] { return call.answered(); }, 5s));
    ASSERT_TRUE(call.ok()) << call.error();
  };
  const base::RecordLimits limits;
  const int flood = static_cast<int>(limits.burst_records) + 100;
  for (int i = 0; i < flood; ++i) beat("flood");
  const std::size_t written = logged_anywhere("part2-beat").size();
  EXPECT_EQ(written, limits.burst_records);

  clock.advance(std::chrono::seconds(2));
  beat("after");
  EXPECT_EQ(logged_anywhere("part2-beat").size(), written + 1);
  const auto dropped = logged_anywhere(base::kDroppedKind);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["data"]["webview"], "carrier_fg");
  EXPECT_EQ(dropped[0]["data"]["origin"], "https://uploads.fglife-sales.test");
  EXPECT_EQ(dropped[0]["data"]["records"].get<std::size_t>() + written,
            static_cast<std::size_t>(flood));
  base::set_record_limits({});
}

}  // namespace
}  // namespace shell_core_test
