// What an import takes and refuses before anything is fetched: the address
// rules, the target of the active tab, the peek's records, and the first
// refusals of the import itself.

#include "carrier_rig.h"
#include "documents/import_pdf.h"
#include "documents/import_target.h"
#include "documents/services.h"

#include <gtest/gtest.h>

namespace documents::testing {
namespace {

// The host must be the carrier's domain or a name below it, matched at a dot:
// "evilfglife-sales.test" ends in the right letters and is still refused. User information is
// refused even before a good host. In the backslash row browsers read the backslash as a slash,
// which makes evil.test the host, while other parsers take the part after the @.
TEST_F(CarrierRig, ImportAddressRules) {
  struct Case {
    const char* carrier;
    const char* address;
    bool test_mode;
    bool ok;
  } const cases[] = {
      {"fg", "https://portal.fglife-sales.test/docs/ill.pdf", false, true},
      {"fg", "https://fglife-sales.test/x", false, true},
      {"fg", "https://forms.ipipeline-eapp.test/streampdf.aspx", false, true},  // its document host
      {"moo", "https://www.winflex-web.test/wfw_imagefetch.aspx", false, true},
      {"fg", "http://portal.fglife-sales.test/ill.pdf", false, false},  // not https
      {"fg", "ftp://portal.fglife-sales.test/ill.pdf", false, false},
      {"fg", "https://evil.test/ill.pdf", false, false},
      {"fg", "https://fglife-sales.test.evil.test/ill.pdf", false, false},
      {"fg", "https://evilfglife-sales.test/ill.pdf", false, false},
      {"fg", "https://user:pw@portal.fglife-sales.test/ill.pdf", false, false},
      {"fg", "https://user@portal.fglife-sales.test/ill.pdf", false, false},
      {"fg", "https://evil.test\\@portal.fglife-sales.test/ill.pdf", false, false},
      {"amer", "https://portal.fglife-sales.test/ill.pdf", false, false},  // another carrier's host
      {"nobody", "https://portal.fglife-sales.test/ill.pdf", false, false},
      {"fg", "not an address", false, false},
      // Loopback http only in the local fill-test mode, and only where the
      // host table puts the carrier.
      {"fg", "http://localhost:3000/ill.pdf", false, false},
      {"fg", "http://localhost:3000/ill.pdf", true, true},
      {"fg", "https://localhost:3000/ill.pdf", false, true},
      {"moo", "http://localhost:3000/ill.pdf", true, false},
      {"fg", "http://127.0.0.1.evil.test/ill.pdf", true, false},
  };
  const fs::path hosts = root_ / "hosts.json";
  // Moves fg to localhost. The table has no entry for moo, so the same loopback address is refused
  // for that carrier.
  test_support::write_text(hosts, R"({"fg_domain": "localhost"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.carrier) + " " + c.address + (c.test_mode ? " (test mode)" : ""));
    std::map<std::string, std::string> extra;
    if (c.test_mode) extra["ZAV_FILL_TEST_URL"] = "http://localhost:3000/portal";
    // Only rows that name localhost get this table; the others are judged by the carriers' usual
    // domains.
    if (std::string_view(c.address).find("localhost") != std::string_view::npos)
      extra["ZAV_DOCK_HOSTS_FILE"] = hosts;
    set_env(extra);
    // import_address_problem returns an empty optional for an address it accepts, hence the
    // negation.
    EXPECT_EQ(!import_address_problem(c.carrier, c.address).has_value(), c.ok);
  }
}

// The rows fix an order of precedence. A report at most 300 seconds old and on the carrier's hosts
// comes first, with blanks trimmed. Otherwise the tab's own address counts if its path ends in
// .pdf, or if it is not the page noted for the dock. That comparison ignores case, query and a
// closing slash, so "/app?q=1" equals "/APP/" and gives no_pdf.
TEST_F(CarrierRig, TargetOfTheActiveTab) {
  const std::string portal = "https://portal.fglife-sales.test";
  struct Case {
    const char* name;
    std::string tab_url;
    // Empty means the dock has no entry for the carrier, which differs from an entry for another
    // page.
    std::optional<std::string> noted;
    std::optional<std::string> reported;
    // Used only when reported is set.
    std::uint64_t reported_age_s;
    std::string expected;  // the address, or the why code
  } const cases[] = {
      {"a page of no PDF", "about:blank", std::nullopt, std::nullopt, 0, "no_pdf"},
      {"a PDF address", portal + "/app/View.PDF?x=1#p", portal + "/app/View.PDF", std::nullopt, 0,
       portal + "/app/View.PDF?x=1#p"},
      {"a PDF path with a slash after it", portal + "/a.pdf/", portal + "/a.pdf/", std::nullopt, 0,
       portal + "/a.pdf/"},
      {"the page the dock noted", portal + "/app?q=1", portal + "/APP/", std::nullopt, 0, "no_pdf"},
      {"a page the dock has not noted", portal + "/app", std::nullopt, std::nullopt, 0,
       portal + "/app"},
      {"a page other than the noted one", portal + "/app", portal + "/home", std::nullopt, 0,
       portal + "/app"},
      {"a fresh report wins", portal + "/app", portal + "/app", " " + portal + "/viewer?doc=7 ",
       300, portal + "/viewer?doc=7"},
      {"a stale report is ignored", portal + "/app", portal + "/app", portal + "/viewer", 301,
       "no_pdf"},
      {"a blank report counts as none", portal + "/app", portal + "/app", std::string("  "), 0,
       "no_pdf"},
      {"a report off the carrier's hosts counts as none", portal + "/doc.pdf", std::nullopt,
       std::string("https://evil.test/x.pdf"), 0, portal + "/doc.pdf"},
      {"a PDF off the carrier's hosts", "https://evil.test/doc.pdf", std::nullopt, std::nullopt, 0,
       "no_pdf"},
      {"a plain http PDF", "http://portal.fglife-sales.test/doc.pdf", std::nullopt, std::nullopt, 0,
       "no_pdf"},
  };
  auto view = open_portal("fg", "about:blank");
  ASSERT_TRUE(view);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(view->load(c.tab_url));
    app_->pump();
    {
      // The inner block releases the lock before import_target is called, whose answer depends on
      // this same state.
      auto d = dock::state(*app_).DOCK.lock();
      d->urls.clear();
      if (c.noted) d->urls["fg"] = *c.noted;
    }
    // A report left from an earlier row would win over this row's tab address.
    dock::state(*app_).PAGE_PDF_URLS.lock()->clear();
    // The report is dated back from the dock's own clock, in milliseconds: an age of 301 seconds
    // gives now minus 301000.
    if (c.reported)
      (*dock::state(*app_).PAGE_PDF_URLS.lock())["fg"] =
          dock::PdfReport{*c.reported, dock::dock_now_ms(*app_) - c.reported_age_s * 1000};
    auto got = import_target(*app_);
    if (got) {
      EXPECT_EQ(got->carrier, "fg");
      // expected holds an address or a why code, so a row that takes the wrong branch fails here
      // or below, whichever it reached.
      EXPECT_EQ(got->url, c.expected);
    } else {
      EXPECT_EQ(got.error(), c.expected);
    }
  }
}

// Three states share one answer: no active dock, an active dock without an open portal, and an
// active tab that has no webview.
TEST_F(CarrierRig, NoDockWithoutAnActiveTabWebview) {
  dock::state(*app_).DOCK.lock()->active = "";
  auto none = import_target(*app_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no_dock");
  dock::state(*app_).DOCK.lock()->active = "fg";
  auto no_view = import_target(*app_);
  ASSERT_FALSE(no_view);
  EXPECT_EQ(no_view.error(), "no_dock");
  // The active tab decides, not the portal: a doc tab without a webview.
  open_portal("fg", "https://portal.fglife-sales.test/doc.pdf");
  // The portal opened above shows a perfectly good PDF address, so falling back to it would give a
  // target instead of no_dock.
  dock::state(*app_).DOCK.lock()->tab_active["fg"] = "doc";
  auto doc = import_target(*app_);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), "no_dock");
}

// Six peeks below leave four records. The second repeats the first, and the fourth differs from
// the third only beyond the cut, so neither is written.
TEST_F(CarrierRig, PeekWritesARecordOnlyWhenItsAnswerChanges) {
  auto view = open_portal("fg", "about:blank");
  auto peek = [&] { return command::carrier_import_peek(*app_).value(); };
  EXPECT_EQ(peek(), (fw::Json{{"ok", true}, {"ready", false}, {"why", "no_pdf"}}));
  EXPECT_EQ(peek()["why"], "no_pdf");
  ASSERT_TRUE(
      view->load("https://portal.fglife-sales.test/docs/" + std::string(80, 'x') + ".pdf?a=1"));
  app_->pump();
  const fw::Json ready = peek();
  EXPECT_EQ(ready["carrier"], "fg");
  EXPECT_EQ(ready["ready"], true);
  // The address is cut to 72 characters. The part up to "/docs/" takes 38, which leaves room for
  // 34 of the x's, so 80 and 81 of them look alike.
  EXPECT_EQ(ready["url"].get<std::string>().size(), 72u);
  EXPECT_FALSE(ready.contains("why"));
  // Beyond the 72nd character nothing changes what the cockpit is shown.
  ASSERT_TRUE(view->load("https://portal.fglife-sales.test/docs/" + std::string(81, 'x') + ".pdf"));
  app_->pump();
  EXPECT_EQ(peek()["url"], ready["url"]);
  ASSERT_TRUE(view->load("about:blank"));
  app_->pump();
  // The answer is not looked at here; it shows up as the third record.
  peek();
  dock::state(*app_).DOCK.lock()->active = "";
  EXPECT_EQ(peek()["why"], "no_dock");
  const auto recs = records("import-peek");
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(recs[0], (fw::Json{{"dock", "fg"}, {"ready", false}, {"why", "no_pdf"}}));
  EXPECT_EQ(recs[1]["dock"], "fg");
  EXPECT_EQ(recs[1]["url"], ready["url"]);
  EXPECT_EQ(recs[2]["why"], "no_pdf");
  // Without an active dock the record still has its dock member, as an empty string.
  EXPECT_EQ(recs[3], (fw::Json{{"dock", ""}, {"ready", false}, {"why", "no_dock"}}));
}

// The refusals come in a fixed order: client, then dock, then session. Each step below mends the
// previous cause so that the next check is reached.
TEST_F(CarrierRig, ImportRefusesBeforeItFetches) {
  // A blank client is refused before the dock is even asked.
  dock::state(*app_).DOCK.lock()->active = "";
  EXPECT_EQ(carrier_import_pdf_now(*app_, " \t\n "),
            (fw::Json{{"ok", false}, {"why", "no_client"}}));
  EXPECT_EQ(carrier_import_pdf_now(*app_, "Ana"), (fw::Json{{"ok", false}, {"why", "no_dock"}}));
  // No cookie of the document's host: nothing fetched, nothing left behind.
  open_portal("fg", "https://PORTAL.fglife-sales.test/doc.pdf");
  // The only cookie belongs to another domain, so the jar is not empty but holds nothing for the
  // document's host.
  app_->set_cookies({{"sid", "1", ".other.test", "/", std::nullopt}});
  const fw::Json reply = on_worker<fw::Json>([&] { return carrier_import_pdf_now(*app_, "Ana"); });
  EXPECT_EQ(reply, (fw::Json{{"ok", false}, {"why", "no_session"}}));
  const auto miss = records("import-no-session");
  ASSERT_EQ(miss.size(), 1u);
  // The address was opened with PORTAL in capitals; the host is recorded in lower case.
  EXPECT_EQ(miss[0], (fw::Json{{"host", "portal.fglife-sales.test"}}));
  std::error_code ec;
  // The folder may never have been made. is_empty answers false for a missing path, so existence
  // is tested first.
  EXPECT_TRUE(!fs::exists(private_tmp()) || fs::is_empty(private_tmp(), ec));
  // This record belongs to an import that got a document, so none may be there after a refusal.
  EXPECT_TRUE(records("illustration-import").empty());
}

// A refusal is an ordinary value: the outer Result succeeds and the object inside carries ok
// false. Callers have to look at both.
TEST_F(CarrierRig, ImportCommandAnswersTheWorkersObject) {
  dock::state(*app_).DOCK.lock()->active = "";
  auto reply =
      on_worker<fw::Result<fw::Json>>([&] { return command::carrier_import_pdf(*app_, "Ana"); });
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, (fw::Json{{"ok", false}, {"why", "no_dock"}}));
  // Shows that the answer came from the import itself and not from a worker that failed to start.
  EXPECT_TRUE(records("import-thread-failed").empty());
}

}  // namespace
}  // namespace documents::testing
