// A carrier page's flood of large page reports on the real binary, in the
// user's log folder, where the log rotates at 20 MiB and the folder is
// pruned past 200 MiB: the launch record stays, and each report's record
// says its title was cut and how long it was.
#include "dock_e2e.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace e2e {
namespace {

using namespace std::chrono_literals;

class LogFloodE2ETest : public DockE2ETest {
 protected:
  // The records of `kind` in every log file of the folder, live or rotated.
  std::vector<fw::Json> logged_anywhere(const std::string& kind) const {
    std::vector<fw::Json> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(state_dir(), ec)) {
      if (entry.path().filename().string().rfind("fill-log", 0) != 0) continue;
      std::istringstream in(read_file(entry.path()));
      for (std::string line; std::getline(in, line);)
        if (auto j = fw::parse_json(line); j && j->value("kind", "") == kind)
          out.push_back(std::move(*j));
    }
    return out;
  }
};

TEST_F(LogFloodE2ETest, AFloodOfLargePageReportsFromACarrierPageKeepsTheLaunchRecord) {
  // Shots that take 180 MiB already, newer than any log: unbounded, the
  // flood's first rotation would carry the folder past the prune's total,
  // and the oldest file, the launch record's log, would go first.
  const fs::path filler = state_dir() / "shots" / "filler.png";
  fs::create_directories(filler.parent_path());
  std::ofstream(filler).close();
  fs::resize_file(filler, std::size_t{180} << 20);  // sparse
  fs::last_write_time(filler, fs::file_time_type::clock::now() + 24h);

  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(logged_anywhere("launch").size(), 1u);
  EXPECT_EQ(answer("carrier_open", {{"id", "fg"}}), fw::Json(nullptr));
  ASSERT_TRUE(wait_for([&] { return portal_reported("fg", "portal"); }, kPage))
      << "the portal never loaded";

  // Eight page reports with titles of 8 MiB each, one after another; each
  // title differs, so each is logged.
  ASSERT_TRUE(
      drop("zav-carrier-eval-fg",
           "(async function(){const big='d'.repeat(8*1024*1024);let ok=0;const errors=[];"
           "for(let i=0;i<8;i++){try{await window.__SHELL__.core.invoke('carrier_page',"
           "{info:{hasPassword:false,href:location.href,title:i+big}});ok++;}"
           "catch(e){errors.push(String(e));}}"
           "fetch('/__test/report',{method:'POST',headers:{'Content-Type':'application/json'},"
           "body:JSON.stringify({kind:'flood',ok,errors})});})();"));
  std::optional<fw::Json> flood;
  ASSERT_TRUE(wait_for([&] { return (flood = report("flood")).has_value(); }, 90s))
      << "the flood never ended";
  EXPECT_EQ(flood->value("ok", 0), 8) << flood->dump();

  EXPECT_EQ(logged_anywhere("launch").size(), 1u);
  std::vector<fw::Json> pages;
  for (auto& r : logged_anywhere("page"))
    if (r.contains("cut")) pages.push_back(std::move(r));
  ASSERT_EQ(pages.size(), 8u);
  for (const auto& p : pages)
    EXPECT_EQ(p.value("cut", fw::Json()), (fw::Json{{"/title", (std::size_t{8} << 20) + 1}}))
        << p.dump().substr(0, 300);
}

// A page's flood of small probes, each bounded on its own: the page's
// budget writes a few, counts the rest and says so, and the launch record
// stays though the log rotates under the flood and the folder is pruned.
TEST_F(LogFloodE2ETest, AProbeFloodStaysWithinThePagesBudgetAndKeepsTheLaunchRecord) {
  // A live log a little short of its rotation and shots of 185 MiB, newer
  // than any log: the first rotation makes the launch record's log the
  // oldest file of a folder past the prune's total.
  fs::create_directories(state_dir());
  const fs::path live = state_dir() / "fill-log.jsonl";
  std::ofstream(live).close();
  fs::resize_file(live, (std::size_t{20} << 20) - (std::size_t{256} << 10));  // sparse
  std::ofstream(live, std::ios::app) << '\n';  // the records after it start a line
  const fs::path filler = state_dir() / "shots" / "filler.png";
  fs::create_directories(filler.parent_path());
  std::ofstream(filler).close();
  fs::resize_file(filler, std::size_t{185} << 20);
  fs::last_write_time(filler, fs::file_time_type::clock::now() + 24h);

  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(logged_anywhere("launch").size(), 1u);
  EXPECT_EQ(answer("carrier_open", {{"id", "fg"}}), fw::Json(nullptr));
  ASSERT_TRUE(wait_for([&] { return portal_reported("fg", "portal"); }, kPage))
      << "the portal never loaded";

  // 20,000 probes of 4,000 bytes of kind and 4,000 of detail, 200 at a time.
  constexpr int kProbes = 20000;
  ASSERT_TRUE(drop(
      "zav-carrier-eval-fg",
      "(async function(){const kind='k'.repeat(4000),detail='d'.repeat(4000);let ok=0;"
      "const errors=[];const t0=Date.now();for(let i=0;i<" +
          std::to_string(kProbes) +
          ";i+=200){const wave=[];for(let k=0;k<200;k++)wave.push(window.__SHELL__.core.invoke("
          "'probe_report',{probe:{kind,ok:true,detail}}).then(()=>{ok++;},e=>{"
          "if(errors.length<5)errors.push(String(e));}));await Promise.all(wave);}"
          "fetch('/__test/report',{method:'POST',headers:{'Content-Type':'application/json'},"
          "body:JSON.stringify({kind:'flood',ok,errors,ms:Date.now()-t0})});})();"));
  std::optional<fw::Json> flood;
  ASSERT_TRUE(wait_for([&] { return (flood = report("flood")).has_value(); }, 180s))
      << "the flood never ended";
  EXPECT_EQ(flood->value("ok", 0), kProbes) << flood->dump();

  // Once the page may write again, its next record tells of the drop first.
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(drop(
      "zav-carrier-eval-fg",
      "window.__SHELL__.core.invoke('probe_report',{probe:{kind:'after',ok:true,detail:''}})"
      ".then(()=>fetch('/__test/report',{method:'POST',body:JSON.stringify({kind:'after'})}));"));
  ASSERT_TRUE(wait_for([&] { return report("after").has_value(); }, 20s));

  EXPECT_EQ(logged_anywhere("launch").size(), 1u) << "the launch record was pruned";
  std::size_t rotated = 0;
  for (const auto& entry : fs::directory_iterator(state_dir()))
    if (entry.path().filename() != "fill-log.jsonl" &&
        entry.path().filename().string().rfind("fill-log.", 0) == 0)
      ++rotated;
  EXPECT_GE(rotated, 1u) << "the log never rotated: the launch record was never at risk";

  std::size_t written = 0;
  for (const auto& r : logged_anywhere("probe"))
    if (r["data"].value("kind", "").size() == 4000) ++written;
  EXPECT_LT(written, std::size_t{kProbes / 100}) << "the page's flood was written";
  std::uint64_t dropped = 0;
  for (const auto& r : logged_anywhere("evlog-dropped")) {
    EXPECT_EQ(r["data"].value("webview", ""), "carrier_fg") << r.dump();
    dropped += r["data"].value("records", std::uint64_t{0});
  }
  EXPECT_GE(dropped + written, std::uint64_t{kProbes});
  bool after = false;
  for (const auto& r : logged_anywhere("probe")) after = after || r["data"]["kind"] == "after";
  EXPECT_TRUE(after);
}

}  // namespace
}  // namespace e2e
