// A real portal page in the F&G tab sends background messages through the
// page API and gets the dispatcher's replies; the same page in a tab of
// another carrier is refused what reads or writes under the session.

#include "dock_e2e.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

constexpr const char* kProbe =
    "http://localhost:3000/messages/"
    "probe?types=zav-get-fields,zav-chain-fill,zav-chain-fill-peek,zav-get-maps,"
    "zav-walk-record,zav-no-such-type";

class MessagesE2ETest : public DockE2ETest {
 protected:
  std::optional<fw::Json> replies_from(const std::string& carrier) {
    fs::create_directories(data_folder());
    std::ofstream(data_folder() / "dock-active") << "moo";
    start({{"ZAV_FILL_TEST_URL", kProbe}});
    if (HasFatalFailure()) return std::nullopt;
    answer("carrier_open", {{"id", carrier}});
    std::optional<fw::Json> got;
    EXPECT_TRUE(wait_for([&] { return (got = report("bg-replies")).has_value(); }, kPage));
    return got;
  }
  static fw::Json reply_of(const fw::Json& report, const std::string& type) {
    for (const auto& r : report["replies"])
      if (r["type"] == type)
        return r.contains("reply") ? r["reply"] : fw::Json(r.value("error", "no reply"));
    return "missing";
  }
  std::vector<std::string> paths_asked() {
    std::vector<std::string> out;
    for (auto& r : server_.state().product().requests()) out.push_back(r["path"]);
    return out;
  }
};

TEST_F(MessagesE2ETest, PortalPageGetsTheRepliesOfItsMessages) {
  auto got = replies_from("fg");
  ASSERT_TRUE(got);
  EXPECT_EQ(reply_of(*got, "zav-get-fields"),
            (fw::Json{{"data", {{"fields", fw::Json::object()}, {"updatedAt", 0}}}, {"ok", true}}))
      << got->dump();
  EXPECT_EQ(reply_of(*got, "zav-chain-fill"), (fw::Json{{"ok", true}}));
  EXPECT_EQ(reply_of(*got, "zav-chain-fill-peek"), (fw::Json{{"chain", true}, {"ok", true}}));
  EXPECT_EQ(reply_of(*got, "zav-get-maps")["data"]["carrier"], "mutualofomaha");
  EXPECT_EQ(reply_of(*got, "zav-walk-record"), (fw::Json{{"ok", true}}));
  EXPECT_TRUE(reply_of(*got, "zav-no-such-type").is_null());
  auto walks = server_.state().product().requests();
  bool posted = false;
  for (auto& r : walks)
    if (r["path"] == "/api/walk/record") posted = r["body"] == R"({"step":4})";
  EXPECT_TRUE(posted) << "the page's payload reached the server";
}

TEST_F(MessagesE2ETest, AnotherCarriersTabIsRefused) {
  // The loopback host is F&G's in this run; Mutual of Omaha's tab is no F&G page.
  auto got = replies_from("moo");
  ASSERT_TRUE(got);
  const fw::Json refused = {{"error", "this message is answered only to the carrier's own pages"},
                            {"ok", false}};
  EXPECT_EQ(reply_of(*got, "zav-get-fields"), refused) << got->dump();
  EXPECT_EQ(reply_of(*got, "zav-walk-record"), refused);
  EXPECT_EQ(reply_of(*got, "zav-chain-fill"), (fw::Json{{"ok", true}}));
  for (const auto& p : paths_asked()) {
    EXPECT_NE(p, "/api/fields");
    EXPECT_NE(p, "/api/walk/record");
  }
}

// The agent followed a link in the cockpit to a carrier's page: that page,
// in the cockpit's view, is no dock tab, and no type is answered to it,
// not even those that no carrier gate guards. What it tried moved nothing
// a dock tab reads.
TEST_F(MessagesE2ETest, ACarrierPageInTheCockpitViewIsRefusedEveryMessage) {
  const std::string types =
      "zav-set-server,zav-set-token,zav-chain-fill,zav-chain-eapp,zav-get-fields,zav-part2-auto";
  fs::create_directories(data_folder());
  std::ofstream(data_folder() / "dock-active") << "moo";
  // The F&G tab, once open, asks whether a chain flag is set.
  ASSERT_NO_FATAL_FAILURE(
      start({{"ZAV_FILL_TEST_URL",
              "http://localhost:3000/messages/probe?types=zav-chain-fill-peek,zav-chain-check"}}));
  ASSERT_TRUE(drop("zav-cockpit-eval",
                   "location.href='http://localhost:3000/messages/probe?types=" + types + "';"));
  std::optional<fw::Json> cockpit;
  ASSERT_TRUE(wait_for([&] { return (cockpit = report("bg-replies")).has_value(); }, kPage))
      << "the page in the cockpit's view never reported";
  const fw::Json refused = {{"error", "this message is answered only to the carrier's own pages"},
                            {"ok", false}};
  for (const char* type : {"zav-set-server", "zav-set-token", "zav-chain-fill", "zav-chain-eapp",
                           "zav-get-fields", "zav-part2-auto"})
    EXPECT_EQ(reply_of(*cockpit, type), refused) << type << ": " << cockpit->dump();
  for (const auto& p : paths_asked()) EXPECT_NE(p, "/api/fields");

  EXPECT_EQ(answer("carrier_open", {{"id", "fg"}}), fw::Json(nullptr));
  std::optional<fw::Json> tab;
  ASSERT_TRUE(wait_for(
      [&] {
        auto all = reports_of("bg-replies");
        if (all.size() < 2) return false;
        tab = all[1];
        return true;
      },
      kPage))
      << "the F&G tab never reported";
  EXPECT_EQ(reply_of(*tab, "zav-chain-fill-peek"), (fw::Json{{"chain", false}, {"ok", true}}))
      << tab->dump();
  EXPECT_EQ(reply_of(*tab, "zav-chain-check"), (fw::Json{{"chain", false}, {"ok", true}}));
}

}  // namespace
}  // namespace e2e
