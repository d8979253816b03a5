// The shape of the built grant table: which capabilities grant each command,
// how many entries that makes, and the order and form of the entries.

#include "context/grants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "context/context.h"
#include "framework/acl.h"
#include "framework/platform.h"
#include "support/grant_walk.h"

namespace context {
namespace {

// Contexts per capability: local plus its remote patterns.
constexpr size_t kCarrier = 12, kCockpit = 3, kDefault = 1, kDocroad = 4, kSignin = 3;

// The sizes must follow the capabilities' sorted order, carrier, cockpit, default, docroad,
// sign-in, because the block walk below steps through a command's entries by them.
struct Granted {
  const char* command;
  std::vector<size_t> contexts;  // one size per granting capability, in identifier order
};

// This is the expected table written out by hand, and its size feeds the key count, so it must
// name every program command. For example, adjust_zoom comes from the cockpit's three contexts and
// the default's one, which makes four entries.
const std::vector<Granted>& program_grants() {
  static const std::vector<Granted> k = {
      {"adjust_zoom", {kCockpit, kDefault}},
      {"agent_login_begin", {kCockpit}},
      {"bg_message", {kCarrier}},
      {"carrier_close", {kCockpit}},
      {"carrier_focus", {kCockpit}},
      {"carrier_hide", {kCockpit}},
      {"carrier_import_pdf", {kCockpit}},
      {"carrier_import_peek", {kCockpit}},
      {"carrier_keychain", {kCarrier, kCockpit}},
      {"carrier_nav", {kCockpit}},
      {"carrier_open", {kCockpit}},
      {"carrier_page", {kCarrier}},
      {"carrier_pin", {kCarrier}},
      {"carrier_pin_enter", {kCockpit}},
      {"carrier_place", {kCockpit}},
      {"carrier_still", {kCockpit}},
      {"carrier_tab", {kCockpit}},
      {"dock_audit", {kCockpit}},
      {"dock_state", {kCockpit, kDefault}},
      {"engine_delivery", {kCockpit}},
      {"fetch_engine", {kCarrier}},
      {"get_zoom_level", {kCockpit, kDefault}},
      {"open_external", {kCockpit}},
      {"probe_report", {kCarrier, kDocroad}},
      {"quiet_update_report", {kCockpit}},
      {"reload_app", {kDefault}},
      {"server_get", {kCarrier}},
      {"trusted_input", {kCarrier}},
      {"window_geometry", {kCockpit}},
      {"zav_login_keychain", {kSignin}},
  };
  return k;
}
// Each framework command comes from carrier-remote, default and fgread2-docroad.
const std::vector<size_t> kFrameworkGrants = {kCarrier, kDefault, kDocroad};

size_t sum(const std::vector<size_t>& v) {
  size_t n = 0;
  for (size_t x : v) n += x;
  return n;
}

class GrantTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto t = build_grant_table();
    ASSERT_TRUE(t) << t.error();
    // The fixture takes its own share of the table, so it outlives the build result.
    table_ = *t;
  }
  std::shared_ptr<const fw::GrantTable> table_;
};

TEST_F(GrantTableTest, EveryCommandHasTheEntriesOfItsCapabilities) {
  for (const auto& g : program_grants()) {
    SCOPED_TRACE(g.command);
    const auto* list = table_->entries(g.command);
    // A command without any grant would have no list, so the pointer is checked before it is used.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size(), sum(g.contexts));
    // One local entry per granting capability, each heading its block.
    size_t at = 0;
    // For adjust_zoom, with blocks of 3 and 1, index 0 must be local, 1 and 2 remote, and 3 local
    // again. A capability emitted out of order puts a local entry in the wrong place and fails
    // here.
    for (size_t block : g.contexts) {
      EXPECT_TRUE((*list)[at].local);
      for (size_t i = 1; i < block; ++i) EXPECT_TRUE((*list)[at + i].remote.has_value());
      at += block;
    }
  }
  for (const auto& cmd : fw::framework_commands()) {
    SCOPED_TRACE(cmd);
    const auto* list = table_->entries(cmd);
    ASSERT_NE(list, nullptr);
    // The three capabilities give 12 + 1 + 4 = 17 entries to each framework command.
    EXPECT_EQ(list->size(), sum(kFrameworkGrants));
  }
}

// Recomputes the table's totals from the expected grants. The thirty program commands come to 170
// entries, of which 35 are local, one for each pairing of a command with a capability. A stray key
// or entry that the per-command test never looks up still changes these counts.
TEST_F(GrantTableTest, TotalsFollowFromTheCapabilities) {
  const size_t fw_count = fw::framework_commands().size();
  // With no framework commands the sums below would hold without testing them.
  ASSERT_GT(fw_count, 0u);
  size_t program_entries = 0, program_local = 0;
  for (const auto& g : program_grants()) {
    program_entries += sum(g.contexts);
    program_local += g.contexts.size();
  }
  EXPECT_EQ(table_->key_count(), program_grants().size() + fw_count);
  EXPECT_EQ(table_->entry_count(), program_entries + fw_count * sum(kFrameworkGrants));

  size_t local = 0, remote = 0;
  // The conditional yields the counter itself, so each entry adds to exactly one of the two.
  for (const auto& [cmd, list] : table_->all())
    for (const auto& e : list) (e.local ? local : remote) += 1;
  EXPECT_EQ(local, program_local + fw_count * kFrameworkGrants.size());
  EXPECT_EQ(local + remote, table_->entry_count());
}

// The program's table decides through its index exactly as by trying every
// entry, for the look-alikes of every host it grants.
TEST_F(GrantTableTest, IndexDecidesAsTheEntryWalk) {
  // The starting pairs cover the cockpit's label in and out of main, and an empty webview label.
  // The loop then adds every label the table names, plus a suffixed form of it in another window,
  // which should not pass for the plain label.
  std::vector<std::pair<std::string, std::string>> labels = {
      {"main", "cockpit"}, {"side", "cockpit"}, {"main", ""}};
  for (const auto& [cmd, list] : table_->all())
    for (const auto& e : list)
      for (const auto& w : e.webviews)
        labels.emplace_back("main", w), labels.emplace_back("other", w + ":tab");
  // The same labels recur in many entries, and unique() removes only neighbours, so sorting has to
  // come first. Without this the nested loops below would repeat the same questions many times.
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  for (const auto& url : fw::testing::hostile_urls(*table_)) {
    // The origin is parsed once per address and given to both sides, so a difference can come only
    // from how they decide. ASSERT stops at the first mismatch instead of reporting every later
    // combination.
    const auto origin = fw::CallerOrigin::from_url(url, fw::kLocalScheme);
    for (const auto& [cmd, _] : table_->all())
      for (const auto& [window, webview] : labels)
        ASSERT_EQ(table_->admit(cmd, window, webview, origin),
                  fw::testing::walk_admit(*table_, cmd, window, webview, origin))
            << cmd << " from " << url << " in " << window << "/" << webview;
  }
}

TEST_F(GrantTableTest, EntriesCarrySortedPlainLabels) {
  for (const auto& [cmd, list] : table_->all()) {
    for (const auto& e : list) {
      SCOPED_TRACE(cmd);
      EXPECT_TRUE(std::is_sorted(e.windows.begin(), e.windows.end()));
      EXPECT_TRUE(std::is_sorted(e.webviews.begin(), e.webviews.end()));
      // The two flags must differ: an entry is either local or carries a remote pattern, never
      // both and never neither.
      EXPECT_NE(e.local, e.remote.has_value());
      for (const auto* labels : {&e.windows, &e.webviews})
        for (const auto& l : *labels) EXPECT_EQ(l.find_first_of("*?[\\"), std::string::npos) << l;
      // Every grant that names a window names main.
      for (const auto& w : e.windows) EXPECT_EQ(w, "main");
      if (e.remote) {
        // Only scheme, host and port restrict.
        EXPECT_TRUE(e.remote->text.ends_with("/*?*#*")) << e.remote->text;
        // Plain http is accepted for loopback hosts alone; every other remote pattern has to use
        // https.
        EXPECT_TRUE(e.remote->scheme == "https" || e.remote->host == "localhost" ||
                    e.remote->host == "127.0.0.1")
            << e.remote->text;
      }
    }
  }
}

TEST_F(GrantTableTest, CarrierEntriesKeepTheCapabilitysOrder) {
  const auto* list = table_->entries("bg_message");
  ASSERT_NE(list, nullptr);
  // The size is asserted before indexing, since the checks below read as far as index 11.
  ASSERT_EQ(list->size(), kCarrier);
  EXPECT_EQ((*list)[10].remote->text, "http://localhost:3000/*?*#*");
  EXPECT_EQ((*list)[0].webviews,
            (std::vector<std::string>{"carrier_amer", "carrier_fg", "carrier_ib", "carrier_moo",
                                      "carrier_nationallife", "carrier_shared"}));
  for (size_t i = 1; i < list->size(); ++i) {
    // Index 0 is the local entry and index 10 the development cockpit, the one remote pattern with
    // a fixed host. The other ten are the wildcards over the carriers' domains.
    if (i == 10) continue;
    EXPECT_EQ((*list)[i].remote->host.substr(0, 2), "*.") << i;
  }
}

// A pattern that does not compile stops start-up instead of admitting nobody.
TEST(GrantTableBuild, ABadPatternIsAnError) {
  constexpr std::string_view windows[] = {"main"};
  constexpr std::string_view commands[] = {"dock_state"};
  const generated::GrantContext contexts[] = {{true, {}}, {false, "https://cockpit.example/app"}};
  const generated::Capability caps[] = {{"broken", windows, {}, contexts, commands}};
  auto t = build_grant_table(caps);
  ASSERT_FALSE(t);
  // The message has to name both the capability and the pattern, so that a failed start-up can be
  // traced to its entry.
  EXPECT_NE(t.error().find("broken"), std::string::npos) << t.error();
  EXPECT_NE(t.error().find("https://cockpit.example/app"), std::string::npos) << t.error();
}

// Everything but the window label is valid here, so the refusal can come only from the empty name.
TEST(GrantTableBuild, AnEmptyLabelIsAnError) {
  constexpr std::string_view windows[] = {""};
  constexpr std::string_view commands[] = {"dock_state"};
  const generated::GrantContext contexts[] = {{true, {}}};
  const generated::Capability caps[] = {{"broken", windows, {}, contexts, commands}};
  EXPECT_FALSE(build_grant_table(caps));
}

// The carriers' grant admits their pages in every view of the window
// `main`; the cockpit is its own view showing its own capability's origins.
TEST(CallerKinds, TheCockpitIsItsViewOnItsOwnOriginsAndNeverALabelAlone) {
  using K = CallerKind;
  // Cockpit needs all three parts to agree: window main, webview cockpit and one of the cockpit's
  // origins. Hosts ignore case and an explicit :443, while labels are case-sensitive, so "Cockpit"
  // and "Carrier_fg" are Other. A carrier label stays CarrierTab even when it shows the cockpit's
  // development address. The local page is Other, although it may call every command.
  struct Case {
    const char* window;
    const char* webview;
    const char* url;
    K kind;
  } cases[] = {
      {"main", "cockpit", "http://localhost:3000/app", K::Cockpit},
      {"main", "cockpit", "https://cockpit.helmora-staging.test/app?x=1", K::Cockpit},
      {"main", "cockpit", "https://COCKPIT.helmora-staging.test:443/", K::Cockpit},
      {"main", "cockpit", "https://uploads.fglife-sales.test/evil", K::Other},
      {"main", "cockpit", "https://cockpit.helmora-staging.test:8443/", K::Other},
      {"main", "cockpit", "http://cockpit.helmora-staging.test/", K::Other},
      {"main", "cockpit", "https://x.cockpit.helmora-staging.test/", K::Other},
      {"main", "cockpit", "http://localhost:3001/", K::Other},
      {"main", "cockpit", "http://127.0.0.1:3000/", K::Other},
      {"main", "cockpit", "zav://localhost/connecting.html", K::Other},
      {"main", "cockpit", "", K::Other},
      {"main", "cockpit", "blob:https://uploads.fglife-sales.test/1", K::Other},
      {"standin-fg-1", "cockpit", "http://localhost:3000/", K::Other},
      {"main", "Cockpit", "http://localhost:3000/", K::Other},
      {"main", "main", "http://localhost:3000/", K::Other},
      {"main", "carrier_fg", "http://localhost:3000/", K::CarrierTab},
      {"main", "carrier_fg", "https://identity.fglife-sales.test/", K::CarrierTab},
      {"", "carrier_fg:docroad", "https://forms.ipipeline-eapp.test/", K::CarrierTab},
      {"main", "Carrier_fg", "https://identity.fglife-sales.test/", K::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.webview + " " + c.url);
    const fw::Caller caller{c.window, c.webview, fw::CallerOrigin::from_url(c.url, "zav")};
    EXPECT_EQ(caller_kind(caller), c.kind);
  }
}

}  // namespace
}  // namespace context
