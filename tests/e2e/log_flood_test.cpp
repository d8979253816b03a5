// A carrier page's flood of large page reports on the real binary, in the
// user's log folder, where the log rotates at 20 MiB and the folder is
// pruned past 200 MiB: the launch record stays, and each report's record
// says its title was cut and how long it was.
#include "dock_e2e.h"

#include <chrono>
#include <filesystem>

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

}  // namespace
}  // namespace e2e
