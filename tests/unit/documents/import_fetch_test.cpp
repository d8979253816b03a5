// The import after its fetch, with the real curl against the devserver on a
// free loopback port: what each way a fetch or a post can go wrong answers,
// which records it writes in which order, and that no file stays behind.

#include "base/scrub.h"
#include "carrier_rig.h"
#include "devserver/server.h"
#include "documents/import_pdf.h"
#include "support/ports.h"

#include <gtest/gtest.h>

#include <sstream>

namespace documents::testing {
namespace {

class ImportFetch : public CarrierRig {
 protected:
  void SetUp() override {
    CarrierRig::SetUp();
    if (HasFatalFailure()) return;
    auto port = server_.start(0, 4);
    ASSERT_TRUE(port) << port.error();
    test_support::write_text(root_ / "hosts.json", R"({"fg_domain": "localhost"})");
  }
  void TearDown() override {
    server_.stop();
    CarrierRig::TearDown();
  }

  std::string server() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/"; }
  std::string document(const std::string& path) const {
    return "http://localhost:" + std::to_string(server_.port()) + path;
  }

  // The F&G portal tab shows `url`, in the local fill-test mode, with the
  // portal's session cookie, and the shelf is at `cockpit`.
  void show(const std::string& url, const std::string& cockpit) {
    set_env({{"ZAV_FILL_TEST_URL", "http://localhost:3000/portal"},
             {"ZAV_DOCK_HOSTS_FILE", (root_ / "hosts.json").string()},
             {"ZAV_COCKPIT_URL", cockpit},
             {"ZAV_QUIETRETRY_OFF", "1"}});
    app_->set_cookies({{"carrier_sess", "import-secret-77", "localhost", "/", std::nullopt}});
    if (!portal_) {
      portal_ = open_portal("fg", url);
      ASSERT_TRUE(portal_);
    } else {
      ASSERT_TRUE(portal_->load(url).ok());
      app_->pump();
    }
  }

  // The import's own records in the order written, [kind, data]; the cookie
  // lookup's record is its own.
  std::vector<fw::Json> import_records() const {
    std::vector<fw::Json> out;
    std::istringstream in(test_support::slurp(evidence() / "fill-log.jsonl"));
    for (std::string line; std::getline(in, line);) {
      auto j = fw::parse_json(line);
      if (!j || !j->is_object()) continue;
      const std::string kind = j->value("kind", "");
      if ((kind.starts_with("import-") && kind != "import-cookies") ||
          kind == "illustration-import")
        out.push_back({kind, (*j)["data"]});
    }
    return out;
  }
  std::size_t shelved() const {
    std::size_t n = 0;
    for (const auto& r : server_.state().reports()) n += r.value("kind", "") == "shelf";
    return n;
  }

  devserver::Server server_;
  std::shared_ptr<fw::Webview> portal_;
};

// The first 200 characters of the pageshelf's error page, counted by hand.
std::string error_page_opening() {
  std::string out = "<!doctype html><html><head><title>Error</title></head><body>";  // 60
  const std::string para = "<p>Ошибка сервера — 服务器错误</p>";                     // 29
  for (int i = 0; i < 4; ++i) out += para;                                           // 176
  // 24 more: "<p>", the 17 characters up to the dash's blank, 4 of the 5 Han.
  return out + "<p>Ошибка сервера — 服务器错";
}

TEST_F(ImportFetch, EachFailureAfterTheFetchHasItsAnswerAndRecords) {
  const std::string dead =
      "http://localhost:" + std::to_string(test_support::dead_loopback_port()) + "/doc.pdf";
  struct Case {
    const char* name;
    std::string url;
    std::string cockpit;  // "" for the devserver's own shelf
    const char* why;      // "" for a stored import
    // The import's records after the cookie lookup, [kind, data]; a data
    // member given as null is only checked to be there.
    fw::Json records;
  } const cases[] = {
      {"nobody answers: curl prints 000", dead, "", "fetch_failed",
       fw::Json::array(
           {{"import-fetch-refused", {{"status", 0}, {"url", base::redact_url(dead)}}}})},
      {"a 404 page", document("/moo/wfw_imagefetch.aspx?kind=404"), "", "fetch_failed",
       fw::Json::array(
           {{"import-fetch-refused",
             {{"status", 404},
              {"url", base::redact_url(document("/moo/wfw_imagefetch.aspx?kind=404"))}}}})},
      {"redirects that run out", document("/moo/wfw_imagefetch.aspx?kind=loop"), "", "fetch_failed",
       fw::Json::array({{"import-fetch-refused", {{"status", 302}, {"url", nullptr}}}})},
      // A 200 whose transfer breaks off may hold any part of the document.
      {"a transfer cut after its 200", document("/api/cut?len=100000&send=1000"), "",
       "fetch_failed",
       fw::Json::array({{"import-fetch-cut",
                         {{"exit", 18},
                          {"status", 200},
                          {"url", base::redact_url(document("/api/cut?len=100000&send=1000"))}}}})},
      {"one byte over 30 MiB", document("/moo/wfw_imagefetch.aspx?kind=oversize"), "", "too_large",
       fw::Json::array()},
      // Sent without a length, it reaches the disk whole and is refused there.
      {"one byte over 30 MiB, unannounced",
       document("/moo/wfw_imagefetch.aspx?kind=oversize&length=none"), "", "too_large",
       fw::Json::array()},
      {"exactly 30 MiB", document("/moo/wfw_imagefetch.aspx?kind=limit"), "", "",
       fw::Json::array(
           {{"illustration-import", {{"bytes", 31457280}, {"carrier", "fg"}, {"url", nullptr}}}})},
      {"a web page, not a PDF", document("/moo/wfw_imagefetch.aspx?kind=page"), "", "not_pdf",
       fw::Json::array({{"import-not-a-pdf", {{"bytes", nullptr}, {"url", nullptr}}}})},
      {"the shelf unreachable", document("/moo/wfw_imagefetch.aspx?kind=pdf"),
       "http://127.0.0.1:" + std::to_string(test_support::dead_loopback_port()) + "/",
       "store_failed",
       fw::Json::array(
           {{"illustration-import", {{"bytes", nullptr}, {"carrier", "fg"}, {"url", nullptr}}},
            {"import-store-failed", {{"error", nullptr}}}})},
      {"the shelf refuses", document("/moo/wfw_imagefetch.aspx?kind=pdf"), server() + "errshelf/",
       "store_failed",
       fw::Json::array(
           {{"illustration-import", {{"bytes", nullptr}, {"carrier", "fg"}, {"url", nullptr}}},
            {"import-store-refused",
             {{"body", R"({"error":"duplicate","id":7})"}, {"status", 500}}}})},
      // Of a long error page only its first 200 characters are kept.
      {"the shelf answers an error page", document("/moo/wfw_imagefetch.aspx?kind=pdf"),
       server() + "pageshelf/", "store_failed",
       fw::Json::array(
           {{"illustration-import", {{"bytes", nullptr}, {"carrier", "fg"}, {"url", nullptr}}},
            {"import-store-refused", {{"body", error_page_opening()}, {"status", 500}}}})},
      {"the shelf takes it", document("/moo/wfw_imagefetch.aspx?kind=pdf"), "", "",
       fw::Json::array(
           {{"illustration-import", {{"bytes", nullptr}, {"carrier", "fg"}, {"url", nullptr}}}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(evidence());
    const std::size_t shelved_before = shelved();
    show(c.url, c.cockpit.empty() ? server() : c.cockpit);
    const fw::Json reply =
        on_worker<fw::Json>([&] { return carrier_import_pdf_now(*app_, " Ana "); });
    if (*c.why) {
      EXPECT_EQ(reply, (fw::Json{{"ok", false}, {"why", c.why}}));
    } else {
      EXPECT_EQ(reply["ok"], true) << reply.dump();
      EXPECT_EQ(reply.value("carrier", ""), "fg")
          << fw::Json(import_records()).dump().substr(0, 600);
      EXPECT_TRUE(reply.value("id", fw::Json()).is_string()) << reply.dump();
    }
    EXPECT_EQ(shelved() - shelved_before, *c.why ? 0u : 1u);

    const auto got = import_records();
    ASSERT_EQ(got.size(), c.records.size()) << fw::Json(got).dump();
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i][0], c.records[i][0]);
      const fw::Json& want = c.records[i][1];
      EXPECT_EQ(got[i][1].size(), want.size()) << got[i].dump();
      for (const auto& [key, value] : want.items()) {
        ASSERT_TRUE(got[i][1].contains(key)) << got[i].dump();
        if (!value.is_null()) {
          EXPECT_EQ(got[i][1][key], value) << key;
        }
      }
    }
    if (c.why == std::string("not_pdf")) {
      EXPECT_GT(got.at(0)[1]["bytes"].get<std::size_t>(), 0u);
      EXPECT_EQ(got.at(0)[1]["url"], base::redact_url(c.url));
    }
    if (c.why == std::string("store_failed") && got.size() == 2 &&
        got[1][0] == "import-store-failed") {
      EXPECT_TRUE(got[1][1]["error"].get<std::string>().starts_with("cockpit server unreachable"))
          << got[1].dump();
    }

    // Neither curl's config nor its output outlives the import.
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(private_tmp()) || fs::is_empty(private_tmp(), ec));
  }
}

}  // namespace
}  // namespace documents::testing
