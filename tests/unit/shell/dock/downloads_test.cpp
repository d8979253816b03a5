// A dock tab's downloads as the shell wires them (the documents' handler and
// its tab-closed hook), over many opens and closes on the headless backend:
// what the handler remembers of a download goes with its end, or with its
// tab when the tab closes first.
#include "documents/state.h"
#include "unit/dock/dock_fixture.h"

namespace dock_test {
namespace {

class DockDownloadsTest : public DockTest {
 protected:
  std::size_t remembered() { return documents::state(*app_).DL_DEST.lock()->size(); }
};

// Each round opens a carrier's tab, starts a download there and either tells
// its end or leaves it under way, then closes the carrier: a closed view is
// told no end, so only the close can take the entry back.
TEST_F(DockDownloadsTest, AClosedTabTakesTheDownloadsItWasNeverToldTheEndOf) {
  struct Tab {
    const char* carrier;
    const char* tab;
  };
  constexpr Tab kTabs[] = {{"fg", "portal"}, {"moo", "winflex"}};
  make_app(1600, 1000);
  const std::size_t before = remembered();
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    const Tab& t = kTabs[round % 2];
    const bool told = round % 4 < 2;
    SCOPED_TRACE("round " + std::to_string(round) + " " + t.carrier + "/" + t.tab +
                 (told ? " told" : " under way"));
    ASSERT_EQ(answer("carrier_tab", {{"id", t.carrier}, {"tab", t.tab}})["ok"], true);
    const std::string label = dock::dock_tab_label(t.carrier, t.tab);
    auto pending =
        app_->begin_download(label, "https://portal.example.test/dl/" + std::to_string(round),
                             "quote.pdf", "application/pdf");
    ASSERT_TRUE(pending && *pending) << "the tab's handler took no download";
    ASSERT_EQ(remembered(), before + 1);
    if (told) {
      ASSERT_TRUE(app_->finish_download((*pending)->id, false));
      ASSERT_EQ(remembered(), before) << "a download told its end is forgotten";
    }
    ASSERT_EQ(answer("carrier_close", {{"id", t.carrier}, {"confirm", true}})["closed"], true);
    ASSERT_FALSE(app_->webview(label));
    ASSERT_EQ(remembered(), before);
  }
}

}  // namespace
}  // namespace dock_test
