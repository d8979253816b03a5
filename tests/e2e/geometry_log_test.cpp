// The geometry log on the real binary over a cockpit that places the dock as
// its layout moves: thousands of placements keep `geometry.log` and the one
// it last became within their bound, every line a whole record, the newest
// in `geometry.log`.
#include "dock_e2e.h"

namespace e2e {
namespace {

constexpr std::uint64_t kBound = std::uint64_t{8} << 20;

std::uint64_t size_of(const fs::path& p) {
  std::error_code ec;
  auto s = fs::file_size(p, ec);
  return ec ? 0 : s;
}

class GeometryLogTest : public DockE2ETest {};

TEST_F(GeometryLogTest, ACockpitPlacingTheDockAllDayKeepsTheLogWithinItsBound) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Every portal open: each record carries five webviews more.
  for (const char* id : {"nationallife", "moo", "fg", "amer", "ib"})
    EXPECT_EQ(answer("carrier_open", {{"id", id}}), fw::Json(nullptr)) << id;
  for (const char* id : {"moo", "fg", "amer", "ib"})
    ASSERT_TRUE(wait_for([&] { return portal_reported(id, "portal"); }, kPage)) << id;

  // A splitter dragged back and forth, one placement after the other, until
  // the log has gone past both files' bound.
  ASSERT_TRUE(drop("zav-cockpit-eval", R"JS(
    (async function(){
      var s = window.__SHELL__, n = 0, failed = '';
      for (; n < 20000; n++) {
        try {
          await s.core.invoke('carrier_place', {x: 300 + n % 200, y: 40, w: 600 - n % 200, h: 500});
        } catch (e) { failed = String(e); break; }
      }
      fetch('/__test/report', {method: 'POST', headers: {'Content-Type': 'application/json'},
                               body: JSON.stringify({kind: 'placed', n: n, failed: failed})});
    })();)JS"));
  std::optional<fw::Json> placed;
  ASSERT_TRUE(
      wait_for([&] { return (placed = report("placed")).has_value(); }, std::chrono::minutes(4)))
      << "the placements never ended";
  EXPECT_EQ((*placed)["failed"], "");
  EXPECT_EQ((*placed)["n"], 20000);

  const fs::path live = data_folder() / "geometry.log";
  const fs::path old = data_folder() / "geometry.log.1";
  const std::string newest = read_file(live), kept = read_file(old);
  // More than both files hold was written: the bound was reached twice.
  ASSERT_GT(newest.size(), 0u);
  ASSERT_GT(kept.size(), kBound / 2);
  EXPECT_LE(size_of(live), kBound);
  EXPECT_LE(size_of(old), kBound);
  std::uint64_t last_ts = 0;
  std::size_t lines = 0;
  for (const std::string* text : {&kept, &newest}) {
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line); ++lines) {
      auto r = fw::parse_json(line);
      ASSERT_TRUE(r && r->is_object()) << "a torn line: " << line.substr(0, 120);
      const auto ts = (*r)["ts_ms"].get<std::uint64_t>();
      EXPECT_GE(ts, last_ts) << "records out of order";
      last_ts = ts;
    }
  }
  // Fewer records than placements: the oldest went with a moved log that a
  // later one replaced.
  EXPECT_LT(lines, 20000u);
  // The last placement is the last record of the live log.
  std::istringstream in(newest);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  auto r = fw::parse_json(last);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["placement_asked"],
            fw::Json::array({300.0 + 19999 % 200, 40.0, 600.0 - 19999 % 200, 500.0}));
  // Only the two files.
  int logs = 0;
  for (const auto& entry : fs::directory_iterator(data_folder()))
    if (entry.path().filename().string().starts_with("geometry.log")) ++logs;
  EXPECT_EQ(logs, 2);
}

}  // namespace
}  // namespace e2e
