// The import of the shown PDF and the still, end to end: a carrier portal
// page on the devserver shows a PDF inside itself, the cockpit imports it
// (fetched again by curl with the portal's own cookie) onto the devserver's
// shelf, and asks for a still of the docked portal.

#include "dock_e2e.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

constexpr const char* kImportPortal = "http://localhost:3000/import/portal";

class ImportE2ETest : public DockE2ETest {
 protected:
  // The F&G portal opens on the import page, in the local fill-test mode
  // (the only mode in which an import may fetch plain http from loopback).
  void open_fg() {
    ASSERT_NO_FATAL_FAILURE(
        start({{"ZAV_FILL_TEST_URL", kImportPortal}, {"ZAV_CARRIER_HOME_FG", kImportPortal}}));
    answer("carrier_open", {{"id", "fg"}});
  }
  // Peeks until the portal's page reported its PDF. Before the dock has
  // noted the portal's own address, the peek may name the page itself.
  fw::Json wait_until_ready() {
    fw::Json peek;
    wait_for(
        [&] {
          peek = answer("carrier_import_peek", fw::Json::object());
          return peek.value("ready", false) && text(peek, "url").ends_with(".pdf");
        },
        kPage);
    return peek;
  }
};

TEST_F(ImportE2ETest, ImportPostsTheShownPdfToTheShelf) {
  open_fg();
  const fw::Json peek = wait_until_ready();
  ASSERT_EQ(peek.value("ready", false), true) << peek.dump();
  EXPECT_EQ(peek["carrier"], "fg");
  EXPECT_EQ(peek["url"], "localhost:3000/import/doc.pdf");

  const fw::Json reply = answer("carrier_import_pdf", {{"client", "  Ana Núñez \n"}});
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump() << " " << read_file(log_file());
  EXPECT_EQ(reply["carrier"], "fg");
  EXPECT_EQ(reply["id"].get<std::string>().rfind("shelf-", 0), 0u);

  // The portal's own cookie went with the fetch, and a browser's agent.
  auto fetched = report("import-doc");
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ((*fetched)["cookie"], true);
  EXPECT_NE(text(*fetched, "agent").find("Safari"), std::string::npos);

  auto shelf = report("shelf");
  ASSERT_TRUE(shelf.has_value());
  EXPECT_EQ((*shelf)["pdf"], true);
  EXPECT_EQ((*shelf)["type"], "application/pdf");
  EXPECT_EQ((*shelf)["meta"], (fw::Json{{"carrier", "fg"},
                                        {"client", "Ana Núñez"},
                                        {"source", "agent_import"},
                                        {"source_url", "http://localhost:3000/import/doc.pdf"}}));

  const auto imported = records("illustration-import");
  ASSERT_EQ(imported.size(), 1u);
  EXPECT_EQ(imported[0]["carrier"], "fg");
  EXPECT_EQ(imported[0]["url"], "http://localhost:3000/ (2 path segments, query dropped)");
  // Neither the cookie nor the client reaches the log, and curl's files are gone.
  const std::string log = read_file(log_file());
  EXPECT_EQ(log.find("import-secret-77"), std::string::npos);
  EXPECT_EQ(log.find("Núñez"), std::string::npos);
  const fs::path private_tmp = folders().tmp() / ("zav-" + std::to_string(::getuid()));
  std::error_code ec;
  EXPECT_TRUE(!fs::exists(private_tmp) || fs::is_empty(private_tmp, ec));
}

TEST_F(ImportE2ETest, StillIsAPngOfTheDockedPortal) {
  open_fg();
  ASSERT_EQ(wait_until_ready().value("ready", false), true) << "the portal page never showed";
  const fw::Json still = answer("carrier_still", fw::Json::object());
  ASSERT_EQ(still.value("ok", false), true) << still.dump();
  const std::string src = still["src"];
  EXPECT_EQ(src.rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u) << src.substr(0, 60);
  EXPECT_GT(src.size(), 1000u) << "a real picture of the portal, not an empty image";
}

}  // namespace
}  // namespace e2e
