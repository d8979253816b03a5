// The real shell under a Turkish locale (LANG, which GTK applies to the C
// library at start; there 'i' and 'I' are no pair in toupper and tolower):
// the carrier home variables still name the National Life and DirirOvura
// tabs' homes, so both load the devserver's portal pages.
#include "dock_e2e.h"

#include <locale.h>

namespace e2e {
namespace {

constexpr const char* kTurkish = "tr_TR.UTF-8";

class TurkishLocaleE2ETest : public DockE2ETest {
 protected:
  void SetUp() override {
    DockE2ETest::SetUp();
    locale_t turkish = ::newlocale(LC_ALL_MASK, kTurkish, static_cast<locale_t>(nullptr));
    if (!turkish)
      GTEST_SKIP() << "the locale " << kTurkish
                   << " is not installed on this machine (scripts/setup generates it)";
    ::freelocale(turkish);
  }
};

TEST_F(TurkishLocaleE2ETest, CarrierHomeVariablesNameTheTabsHomes) {
  ASSERT_NO_FATAL_FAILURE(start({{"LANG", kTurkish}}));
  EXPECT_TRUE(wait_for(
      [&] { return portal_reported("nationallife", "portal", "/portal/nationallife/home"); },
      kPage))
      << "the National Life tab did not load ZAV_CARRIER_HOME_NATIONALLIFE";
  answer("carrier_open", {{"id", "ib"}});
  EXPECT_TRUE(wait_for([&] { return portal_reported("ib", "portal", "/portal/ib/home"); }, kPage))
      << "the DirirOvura tab did not load ZAV_CARRIER_HOME_IB";
  for (const auto& r : records("dock-created"))
    EXPECT_EQ(text(r, "url").rfind(kServer, 0), 0u) << r.dump();
}

}  // namespace
}  // namespace e2e
