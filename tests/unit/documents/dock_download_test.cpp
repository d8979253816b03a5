// Posting to the shelf and the dock's downloads, against the devserver on a
// free loopback port: the shelf post's answers and refusals, and a portal
// download from request to announcement on the headless backend.

#include "context/context.h"
#include "dock/services.h"
#include "documents/dock_downloads.h"
#include "documents/document_messages.h"
#include "documents/post_pdf.h"
#include "documents/services.h"
#include "documents/signed_copy.h"
#include "documents/state.h"
#include "framework/env.h"
#include "framework/headless/headless_app.h"
#include "support/devserver_test.h"
#include "support/files.h"
#include "support/ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace documents {
namespace {

namespace fs = std::filesystem;

// Posts PDFs to a devserver's shelf and runs portal downloads on a headless app, then checks the
// replies, saved files, events and evidence log. ShelfTest supplies the server and a bare app;
// DockDownloadTest swaps in an app with a cockpit and two carrier views. A download starts with
// begin_download, which settles and remembers the destination; the test writes the bytes there,
// and finish_download leads to an event that arrives while the main loop is pumped. A signed copy
// needs an arming message first, and is then also posted to the shelf.
std::string pdf_bytes() {
  return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages "
         "/Kids [] /Count 0 >> "
         "endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
}

using test_support::slurp;

class ShelfTest : public test_support::DevserverTest {
 protected:
  ShelfTest() : DevserverTest("zav-shelf") {}
  void SetUp() override {
    DevserverTest::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so without this check
    // the app would be built on a half-made fixture.
    if (HasFatalFailure()) return;
    env_.set("ZAV_QUIETRETRY_OFF", "1");
    app_ = fw::HeadlessApp::create(fw::AppSpec{});
  }
  void TearDown() override {
    // The app goes before the base fixture takes down the server and the folders it works with.
    app_.reset();
    DevserverTest::TearDown();
  }
  std::shared_ptr<fw::HeadlessApp> app_;
  // Returns the server's reports of shelf posts in the order it holds them. A report without a
  // kind reads as "" and is passed over.
  std::vector<fw::Json> shelf() const {
    std::vector<fw::Json> out;
    for (auto& r : server_.state().reports())
      if (r.value("kind", "") == "shelf") out.push_back(r);
    return out;
  }
  std::vector<fw::Json> records(const std::string& kind) const {
    return test_support::logged(dir_ / "evidence", kind);
  }
};

TEST(MetaHeader, CompactSortedAndRaw) {
  // Any JSON value is accepted, not only an object, and comes out as its plain JSON text.
  EXPECT_EQ(meta_header_value(fw::Json::object()), "{}");
  EXPECT_EQ(meta_header_value(nullptr), "null");
  EXPECT_EQ(meta_header_value("run"), "\"run\"");
  const fw::Json meta =
      fw::Json::parse(R"({"job_id":"j1","carrier":"fg","signed_copy":true,"n":{"b":1,"a":2.5}})");
  // Keys are sorted at every depth and no spaces are added, so the same meta gives the same header
  // whatever order it was built in.
  EXPECT_EQ(meta_header_value(meta),
            R"({"carrier":"fg","job_id":"j1","n":{"a":2.5,"b":1},"signed_copy":true})");
  // The UTF-8 bytes stay as they are, but the line break becomes a backslash and an n, which keeps
  // the header value on one line.
  EXPECT_EQ(meta_header_value(fw::Json{{"client", "Zo\xC3\xAB\nB"}}),
            "{\"client\":\"Zo\xC3\xAB\\nB\"}");
}

TEST_F(ShelfTest, APdfReachesTheShelfWithItsMeta) {
  const fw::Json meta = {{"carrier", "fg"}, {"client", "Zo\xC3\xAB"}, {"job_id", "j1"}};
  const fw::Json reply = post_illustration_pdf(*app_, pdf_bytes(), meta);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["error"], nullptr);
  EXPECT_TRUE(reply["id"].is_string());
  auto got = shelf();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["meta"], meta);
  EXPECT_EQ(got[0]["type"], "application/pdf");
  EXPECT_EQ(got[0]["bytes"], pdf_bytes().size());
  auto logged = records("illustration-pdf");
  ASSERT_EQ(logged.size(), 1u);
  // The record names the meta's keys and leaves out their values, so the client's name does not
  // reach the log.
  EXPECT_EQ(logged[0], (fw::Json{{"bytes", pdf_bytes().size()},
                                 {"meta_keys", {"carrier", "client", "job_id"}}}));
}

TEST_F(ShelfTest, AnErrorStatusPassesTheServersMembersOn) {
  // Puts a path under the server's address, where the devserver answers with an error. Its "error"
  // and "id" have to come through in the reply, next to ok false.
  env_.set("ZAV_COCKPIT_URL", server_url() + "errshelf/");
  EXPECT_EQ(post_illustration_pdf(*app_, pdf_bytes(), fw::Json::object()),
            (fw::Json{{"error", "duplicate"}, {"id", 7}, {"ok", false}}));
}

TEST_F(ShelfTest, EmptyAndNonPdfBodiesAreRefusedUnsent) {
  EXPECT_EQ(post_illustration_pdf(*app_, "", fw::Json::object()),
            (fw::Json{{"error", "the document is empty"}, {"ok", false}}));
  // The PDF mark is present but not at the start, so merely finding it somewhere in the body is
  // not enough. Both refusals come before the log record is written, unlike a failed connection,
  // which leaves one.
  EXPECT_EQ(post_illustration_pdf(*app_, "<html>%PDF-", fw::Json::object()),
            (fw::Json{{"error", "the document is not a PDF"}, {"ok", false}}));
  EXPECT_TRUE(shelf().empty());
  EXPECT_TRUE(records("illustration-pdf").empty());
}

TEST_F(ShelfTest, AnUnreachableServerAnswersItsTextAlone) {
  env_.set("ZAV_COCKPIT_URL",
           "http://127.0.0.1:" + std::to_string(test_support::dead_loopback_port()) + "/");
  const fw::Json reply = post_illustration_pdf(*app_, pdf_bytes(), fw::Json::object());
  // Two members, "ok" and "error": with no answer from a server there is no id to pass on. Only
  // the start of the text is compared, as the rest may vary with the connection error.
  EXPECT_EQ(reply.size(), 2u) << reply.dump();
  EXPECT_EQ(reply["ok"], false);
  EXPECT_TRUE(reply["error"].get<std::string>().starts_with("cockpit server unreachable"))
      << reply.dump();
  EXPECT_EQ(records("illustration-pdf").size(), 1u) << "written before the attempt";
}

// Gives the shelf fixture a Downloads folder, a hosts file and an app with three views. Only
// carrier_fg has a download handler, while all three listen for the announcement, so a test can
// see who received it and who did not.
class DockDownloadTest : public ShelfTest {
 protected:
  void SetUp() override {
    ShelfTest::SetUp();
    fs::create_directories(dir_ / "home" / "Downloads");
    // Makes localhost the fg carrier's domain, so the test pages on localhost can stand for its
    // portal.
    test_support::write_text(dir_ / "hosts.json", R"({"fg_domain": "localhost"})");
    env_.set("ZAV_DOCK_HOSTS_FILE", (dir_ / "hosts.json").string());
    env_.set("ZAV_FILL_TEST_URL", "http://localhost:3000/fill");
    fw::AppSpec spec;
    spec.info = {"zav test", "0", "zav.test"};
    auto ctx = context::build_context({});
    ASSERT_TRUE(ctx) << ctx.error();
    spec.grants = ctx->grants;
    // Replaces the app that ShelfTest's SetUp made, now with the grants of the built context,
    // which the views' listen calls below go through.
    app_ = fw::HeadlessApp::create(std::move(spec));
    // The dock's own tabs (the document tab) come bare.
    ASSERT_TRUE(dock::install_neighbours(*app_, dock::Neighbours::for_tests()));
    fw::WindowOptions w;
    w.label = "main";
    ASSERT_TRUE(app_->create_window(w).ok());
    auto window = app_->window("main");
    for (const char* label : {"cockpit", "carrier_fg", "carrier_nationallife"}) {
      fw::WebviewOptions o;
      o.label = label;
      o.url = "http://localhost:3000/portal/x";
      if (std::string(label) == "carrier_fg") o.on_download = dock_on_download(*app_, "fg", "F&G");
      ASSERT_TRUE(window->add_webview(std::move(o)));
    }
    // Listening on the loaded pages: a page that commits later forgets them.
    app_->pump();
    // Each listens as its page's bridge does.
    for (const char* label : {"cockpit", "carrier_fg", "carrier_nationallife"})
      ASSERT_TRUE(app_->invoke(label, "event:listen", {{"event", "zav-dock-download"}}).ok())
          << label;
  }
  void TearDown() override {
    // The threads end while the app still exists, so no background work is left running on a
    // released app.
    app_->stop_threads();
    app_.reset();
    ShelfTest::TearDown();
  }
  // A message through the link's table with the documents' rows.
  std::optional<fw::Json> download_message(fw::App& app, const fw::Caller& caller,
                                           const fw::Json& msg) {
    auto r = cockpit_link::command::bg_message(app, table_, caller, msg);
    if (!r) return std::nullopt;
    return *r;
  }
  // Every label gets the same address, so two callers made here differ only in the view they speak
  // from.
  fw::Caller from(const std::string& label) {
    return fw::Caller{
        "main", label,
        fw::CallerOrigin::from_url("http://localhost:3000/portal/fg", fw::kLocalScheme)};
  }
  // Saves `bytes` through the handler and waits for the announcement.
  fw::Json download(const std::string& suggested, const std::string& bytes) {
    // The query holds a marker word, which lets a test search the log for any trace of it.
    auto pending = app_->begin_download("carrier_fg", "http://localhost:3000/dl/x?token=secret",
                                        suggested, "");
    EXPECT_TRUE(pending && *pending);
    // Two layers to check: the call can fail, or succeed without giving a download. Either way the
    // caller gets an empty value in place of an event.
    if (!pending || !*pending) return {};
    // The test plays the web engine's part and writes the file itself. The temporary stream closes
    // at the end of the statement, so the bytes are complete before the finish is reported.
    std::ofstream((*pending)->destination, std::ios::binary) << bytes;
    // Counted before the finish, so an announcement from an earlier download cannot be taken for
    // this one.
    const std::size_t before = app_->events("cockpit").size();
    EXPECT_TRUE(app_->finish_download((*pending)->id, true));
    EXPECT_TRUE(app_->pump_until([&] { return app_->events("cockpit").size() > before; },
                                 std::chrono::seconds(20)))
        << slurp(dir_ / "evidence" / "fill-log.jsonl");
    auto events = app_->events("cockpit");
    return events.size() > before ? events.back().payload : fw::Json();
  }
  const fs::path downloads() const { return dir_ / "home" / "Downloads"; }

  cockpit_link::BgTable table_ = cockpit_link::merged_bg_table(message_rows()).value();
};

TEST_F(DockDownloadTest, TheSignedCopyIsPostedNamedAndAnnouncedToTheCockpitAlone) {
  // Only the F&G portal's own pages arm it.
  EXPECT_EQ(download_message(*app_, from("carrier_nationallife"),
                             {{"type", "zav-fg-signed-expect"}, {"meta", {{"job_id", "r9"}}}})
                .value()["ok"],
            false);
  ASSERT_EQ(download_message(*app_, from("carrier_fg"),
                             {{"type", "zav-fg-signed-expect"}, {"meta", {{"job_id", "r9"}}}}),
            (fw::Json{{"ok", true}}));
  // The armed download loses its suggested name: "statement.pdf" is saved as "F&G signed
  // illustration.pdf".
  const fw::Json event = download("statement.pdf", pdf_bytes());
  const fs::path saved = downloads() / "F&G signed illustration.pdf";
  EXPECT_EQ(event, (fw::Json{{"carrier", "fg"},
                             {"file", "F&G signed illustration.pdf"},
                             {"ok", true},
                             {"path", saved.string()},
                             {"signed", true}}));
  EXPECT_EQ(slurp(saved), pdf_bytes());
  EXPECT_TRUE(app_->events("carrier_nationallife").empty()) << "local paths go to the cockpit only";
  auto got = shelf();
  ASSERT_EQ(got.size(), 1u);
  // The job id comes from the arming message; the carrier and the signed_copy mark are added on
  // the way to the shelf.
  EXPECT_EQ(got[0]["meta"], (fw::Json{{"carrier", "fg"}, {"job_id", "r9"}, {"signed_copy", true}}));
  auto status =
      download_message(*app_, from("carrier_fg"), {{"type", "zav-fg-signed-status"}}).value();
  EXPECT_EQ(status["state"], "stored");
  EXPECT_EQ(status["job_id"], "r9");
  // The PDF is shown in the carrier's document tab, on its file address.
  const std::string doc = dock::dock_tab_label("fg", "doc");
  // The tab may open after the announcement that download waited for, so it gets its own wait.
  ASSERT_TRUE(
      app_->pump_until([&] { return app_->webview(doc) != nullptr; }, std::chrono::seconds(10)));
  EXPECT_TRUE(app_->webview(doc)->url().starts_with("file://")) << app_->webview(doc)->url();
  EXPECT_FALSE(app_->headless_webview(doc)->options().on_download)
      << "the doc tab takes no downloads";
  // The log holds the shortened address, never its query.
  const std::string log = slurp(dir_ / "evidence" / "fill-log.jsonl");
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(DockDownloadTest, APageIsSavedAndAnnouncedButNeverOpened) {
  // Takes the name beforehand. The new file gets " (2)" ahead of its extension, and the older
  // content must survive.
  std::ofstream(downloads() / "Saved Page.html") << "older";
  const fw::Json event = download("Saved Page.html", "<script>alert(1)</script>");
  EXPECT_EQ(event["file"], "Saved Page (2).html");
  EXPECT_EQ(event["signed"], nullptr);
  EXPECT_EQ(slurp(downloads() / "Saved Page.html"), "older");
  // The condition is never true, so this just turns the loop for 300 ms. A tab opened by mistake
  // gets that time to appear before its absence is checked.
  app_->pump_until([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(app_->webview(dock::dock_tab_label("fg", "doc")), nullptr);
  EXPECT_TRUE(shelf().empty());
}

TEST_F(DockDownloadTest, AFailedDownloadLeavesNoReservationBehind) {
  auto out = app_->start_download("carrier_fg", "https://localhost/dl/y", "quote.pdf",
                                  "application/pdf", false);
  ASSERT_TRUE(out && out->accepted);
  auto events = app_->events("cockpit");
  ASSERT_TRUE(
      app_->pump_until([&] { return !app_->events("cockpit").empty(); }, std::chrono::seconds(5)));
  // A failure is announced with the carrier and ok false alone; there is no file name or path,
  // since nothing was kept.
  EXPECT_EQ(app_->events("cockpit").back().payload, (fw::Json{{"carrier", "fg"}, {"ok", false}}));
  EXPECT_FALSE(fs::exists(downloads() / "quote.pdf"));
}

// Downloads of page-sized data: addresses: the remembered destinations are
// keyed by the addresses' bounded form, which keeps two such addresses apart
// (they differ only at the end), and the log holds no page-sized text.
TEST_F(DockDownloadTest, PageSizedAddressesAreKeptInTheirBoundedForm) {
  std::string first = "data:application/pdf;base64,";
  // Pads the address with "A" to over 33 million characters. The second is copied before the first
  // gets its own ending, so the two have equal length and differ in the last character only; a key
  // cut from the start alone would be the same for both.
  first.resize(33'554'468, 'A');
  const std::string second = first + "C";
  first += "B";
  auto a = app_->begin_download("carrier_fg", first, "a.pdf", "");
  auto b = app_->begin_download("carrier_fg", second, "b.pdf", "");
  ASSERT_TRUE(a && *a && b && *b);
  // Returns a copy, so the lock on the map is released before finish_download needs the entries.
  auto remembered = [&] { return *state(*app_).DL_DEST.lock(); };
  auto longest_key = [](const std::map<std::string, DockDownload>& m) {
    std::size_t n = 0;
    for (const auto& [key, dest] : m) n = std::max(n, key.size());
    return n;
  };
  auto both = remembered();
  ASSERT_EQ(both.size(), 2u) << "two addresses shared one entry";
  EXPECT_LT(longest_key(both), 1000u) << "an address was kept whole";
  // Reported as failed, which must clear the remembered entry just as a success would.
  ASSERT_TRUE(app_->finish_download((*a)->id, false));
  // The first finish took its own entry, not the other's.
  auto left = remembered();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left.begin()->second.path, (*b)->destination);
  ASSERT_TRUE(app_->finish_download((*b)->id, false));
  EXPECT_TRUE(remembered().empty());
  EXPECT_LT(slurp(dir_ / "evidence" / "fill-log.jsonl").size(), 100'000u)
      << "the log holds page-sized text";
}

TEST_F(DockDownloadTest, TheFolderIsAlwaysOurs) {
  // Only the last part of the suggested name is used: the climb out of the folder is dropped and
  // "evil.pdf" lands in Downloads.
  auto pending =
      app_->begin_download("carrier_fg", "https://localhost/dl/z", "../../../etc/evil.pdf", "");
  ASSERT_TRUE(pending && *pending);
  EXPECT_EQ(fs::path((*pending)->destination).parent_path(), downloads());
  EXPECT_EQ(fs::path((*pending)->destination).filename(), "evil.pdf");
}

TEST_F(DockDownloadTest, TheUsersDownloadFolderSettingIsFollowed) {
  const fs::path home = dir_ / "home";
  // The app is already built at this point, so the setting has to be read when a download begins,
  // not at start-up.
  env_.set("XDG_CONFIG_HOME", (home / ".config").string());
  // The comment and the desktop entry must be skipped, and $HOME in the value has to become the
  // test's home folder.
  test_support::write_text(
      home / ".config/user-dirs.dirs",
      "# xdg\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n");
  const fw::Json event = download("Quote Summary.pdf", pdf_bytes());
  EXPECT_EQ(event["path"], (home / "Incoming" / "Quote Summary.pdf").string()) << event.dump();
  EXPECT_TRUE(fs::is_directory(home / "Incoming")) << "a missing folder is made";
  EXPECT_FALSE(fs::exists(downloads() / "Quote Summary.pdf"));
}

}  // namespace
}  // namespace documents
