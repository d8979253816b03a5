// Both roads walked end to end on a scripted companion with a driven clock.

#include "documents/road_fg.h"
#include "documents/road_moo.h"
#include "road_rig.h"

#include <gtest/gtest.h>

#include <regex>

namespace documents::testing {
namespace {

// Drives the FG and moo document roads from a claimed road to the outcome they record, with a
// script standing in for whatever the companion meets at each visit. Each fixture's run claims a
// road, hands its number to the road function and lets the rig's walk call the script with the URL
// and a visit count. The tests then read the outcome's story, which holds one entry per step, next
// to the rig's records of visited URLs, shelf posts and download destinations. The later FG tests
// skip parts of that path to check that stale roads, late finishes and stray downloads change
// nothing.
const std::string kPagesPdf =
    "%PDF-1.4\n1 0 obj << /Type /Pages >> 2 0 obj << /Type /Page /Font 1 >>\n%%EOF\n";
const std::string kDownload = kHome + "/webforms/streampdf.aspx?mode=download";
const std::string kShell = kHome + "/webforms/shell/streampdf.aspx";
const std::string kFetcher = kHome + "/moo/wfw_imagefetch.aspx?id=7";

// Walks the FG road from the download address, with the shell address passed only when a test
// wants the longer three-step story.
class FgWalk : public RoadRig {
 protected:
  // The assertion on the claim returns from this helper alone, so after a failed claim the test
  // body still goes on to its own checks. With std::nullopt for the shell the story stops after
  // one step; with kShell it can go download, shell, download-again.
  void run(const std::optional<std::string>& shell, const Script& script) {
    // The claim yields the road's number, which fgread2_run takes by value. A walk whose number no
    // longer matches the state does nothing, as the stale road test shows.
    auto road = claim_road(*app_, kDownload);
    ASSERT_TRUE(road);
    walk(
        [&] {
          fgread2_run(*app_, road_env_, kDownload, shell, fw::Json{{"job_id", "j1"}}, *road);
        },
        script);
  }
  static fw::Json entry(const fw::Json& out, std::size_t i) { return out["story"].at(i); }
};

// The empty script never answers, so the first step runs out its wait, and with no shell to try
// the road ends there as refused.
TEST_F(FgWalk, NothingAnswersWithoutShell) {
  run(std::nullopt, [](const std::string&, int) {});
  const fw::Json out = outcome();
  EXPECT_EQ(out["state"], "refused");
  ASSERT_EQ(out["story"].size(), 1u);
  EXPECT_EQ(entry(out, 0)["step"], "download");
  EXPECT_EQ(entry(out, 0)["answer"], "nothing answered within 45 seconds");
  // The sentence is built from the story: the step's name followed by its answer in brackets. The
  // Spanish words below carry no such detail.
  EXPECT_EQ(
      out["words_en"],
      "the app's own navigation was refused too: download (nothing answered within 45 seconds)");
  EXPECT_EQ(out["words_es"], "la propia navegación de la aplicación también fue rechazada");
  EXPECT_TRUE(posts_.empty());
  // The last visit is the blank page, so the companion does not stay on the carrier's address once
  // the road is over. The script is not called for that visit.
  EXPECT_EQ(visited_.back(), "about:blank");
  auto s = state(*app_).FGREAD2.copy();
  EXPECT_FALSE(s.running);
  EXPECT_EQ(s.step, "");
}

// The shell address is given here, yet the story must hold one entry, because a PDF from the first
// step ends the road before the shell is needed.
TEST_F(FgWalk, FirstDownloadLandsAndTheShellIsNeverLoaded) {
  run(kShell, [&](const std::string& url, int) {
    EXPECT_EQ(url, kDownload);
    download(kPagesPdf);
  });
  const fw::Json out = outcome();
  EXPECT_EQ(out["state"], "landed");
  ASSERT_EQ(out["story"].size(), 1u);
  EXPECT_EQ(entry(out, 0)["answer"], "a real document landed");
  EXPECT_EQ(entry(out, 0)["bytes"], kPagesPdf.size());
  EXPECT_EQ(out["words_en"], "the document landed by its own navigation and is on the shelf");
  // One post means the bytes went to the shelf once, unchanged, with the caller's meta beside
  // them.
  ASSERT_EQ(posts_.size(), 1u);
  EXPECT_EQ(posts_[0].first, kPagesPdf);
  EXPECT_EQ(posts_[0].second["job_id"], "j1");
  EXPECT_EQ(out["delivered"]["id"], "doc-1");
  // The file the wait read is gone.
  EXPECT_TRUE(fs::is_empty(dir_ / "evidence" / "fgread2"));
}

// The full detour: visit 0 answers a page, visit 1 loads the shell, and visit 2 tries the download
// again and lands. A page from the shell is the expected answer there, not a failure.
TEST_F(FgWalk, PageThenShellThenSecondDownload) {
  run(kShell, [&](const std::string& url, int visit) {
    if (visit == 0) page({{"href", url}, {"title", "Generating"}});
    if (visit == 1) {
      EXPECT_EQ(url, kShell);
      page({{"href", url}, {"title", "Shell"}});
    }
    if (visit == 2) download(kPagesPdf);
  });
  const fw::Json out = outcome();
  ASSERT_EQ(out["story"].size(), 3u);
  EXPECT_EQ(entry(out, 0)["answer"], "the navigation answered a page, not a download");
  EXPECT_EQ(entry(out, 0)["page"]["title"], "Generating");
  EXPECT_EQ(entry(out, 1)["answer"], "the shell answered a page");
  EXPECT_EQ(entry(out, 2)["step"], "download-again");
  EXPECT_EQ(entry(out, 2)["answer"], "a real document landed");
  EXPECT_EQ(out["state"], "landed");
}

TEST_F(FgWalk, DownloadAnswersAndShellOddities) {
  // Zero bytes, an HTML page, then (after a shell that answers a download)
  // a failed download.
  run(kShell, [&](const std::string&, int visit) {
    // An accepted download with no bytes gets an answer of its own, apart from the one for bytes
    // that are not a PDF.
    if (visit == 0) download("");
    if (visit == 1) download("<html>(S(secret1))" + std::string(200, 'a'));
    // The second argument marks the finish as failed. The answer is the same as for a finished
    // non-PDF, so the entry's words are what tell the two apart.
    if (visit == 2) download("x", false);
  });
  const fw::Json out = outcome();
  ASSERT_EQ(out["story"].size(), 3u);
  EXPECT_EQ(entry(out, 0)["answer"], "the server accepted the download and handed over zero bytes");
  EXPECT_EQ(entry(out, 1)["answer"], "the shell answered something that was not a page");
  EXPECT_EQ(entry(out, 2)["answer"], "the download finished without a PDF");
  EXPECT_EQ(entry(out, 2)["words"], "the download itself failed");
  EXPECT_EQ(out["state"], "refused");
}

// When the bytes are not a PDF the entry quotes how they begin, and a session part of the form
// (S(...)) must lose its content before it is stored.
TEST_F(FgWalk, HtmlDownloadTellsItsScrubbedOpening) {
  run(std::nullopt,
      [&](const std::string&, int) { download("<html>(S(secret1))" + std::string(200, 'a')); });
  const fw::Json e = entry(outcome(), 0);
  EXPECT_EQ(e["answer"], "the download finished without a PDF");
  const std::string words = e["words"];
  // Searching backwards from position 0 makes this a prefix test: the quote must start with the
  // scrubbed tag and run straight on into the body.
  EXPECT_EQ(words.rfind("<html>(S(...))aaa", 0), 0u);
  EXPECT_EQ(words.find("secret1"), std::string::npos);
}

// Landing needs both halves: a real PDF and a shelf that takes it. Here the bytes are good and the
// shelf answers ok false, so the state is refused while the size and the shelf's own error stay in
// the outcome.
TEST_F(FgWalk, ShelfRefusalIsRefused) {
  shelf_answer_ = {{"error", "no run"}, {"id", nullptr}, {"ok", false}};
  run(std::nullopt, [&](const std::string&, int) { download(kPagesPdf); });
  const fw::Json out = outcome();
  EXPECT_EQ(out["state"], "refused");
  EXPECT_EQ(out["words_en"], "the document landed and the shelf refused it");
  EXPECT_EQ(out["delivered"]["error"], "no run");
  EXPECT_EQ(out["bytes"], kPagesPdf.size());
}

TEST_F(FgWalk, EarlierPageReportDoesNotAnswerTheStep) {
  // This report comes in before run claims its road, so no step is open to take it. The step that
  // opens later must still wait out its time.
  page({{"href", "before"}});
  run(std::nullopt, [&](const std::string&, int) {});
  EXPECT_EQ(entry(outcome(), 0)["answer"], "nothing answered within 45 seconds");
}

// The second argument of page names the webview the report comes from. The same report from the
// companion itself would have answered the step with a page.
TEST_F(FgWalk, AnotherPagesReportNeverMovesTheRoad) {
  // A dock page naming the companion's kind is logged, not taken as the
  // companion's page.
  run(std::nullopt, [&](const std::string&, int) { page({{"href", "forged"}}, "carrier_fg"); });
  EXPECT_EQ(entry(outcome(), 0)["answer"], "nothing answered within 45 seconds");
}

TEST_F(FgWalk, NavigationThatCannotStartGoesOn) {
  (void)app_->headless_window("main")->close();
  // Turns the loop after the close, so that the walk starts with no main window to build the
  // companion in.
  app_->pump();
  run(kShell, [](const std::string&, int) {});
  const fw::Json out = outcome();
  // A navigation that cannot start is recorded as that step's answer and does not end the road, so
  // the same words appear for the download, the shell and the second download.
  ASSERT_EQ(out["story"].size(), 3u);
  for (const auto& e : out["story"])
    EXPECT_EQ(e["answer"], "the navigation could not start: no main window");
}

// A walk checks its road number against the state before it acts, so one that has been overtaken
// must neither navigate nor write an outcome.
TEST_F(FgWalk, WalkOfAStaleRoadLeavesNoTrace) {
  auto road = claim_road(*app_, kDownload);
  ASSERT_TRUE(road);
  // Raising the stored number by one is enough to make the number held in road out of date.
  state(*app_).FGREAD2.lock()->road += 1;  // another road took the state meanwhile
  walk([&] { fgread2_run(*app_, road_env_, kDownload, std::nullopt, fw::Json::object(), *road); },
       [](const std::string&, int) { ADD_FAILURE() << "the companion was sent somewhere"; });
  // Not even the blank page is visited, since the companion may by now be in use by the road that
  // took over.
  EXPECT_TRUE(visited_.empty());
  EXPECT_EQ(outcome(), fw::Json::object());
}

// A download still under way when its step ends is cancelled and its file
// removed; nothing of it reaches the next road.
TEST_F(FgWalk, DownloadUnderWayWhenTheStepEndsIsCancelledAndDeleted) {
  // Keeps the download's id beyond the script, so that the cancel and the file can be checked
  // after the walk. It stays empty if the request was refused.
  std::optional<std::uint64_t> late;
  run(std::nullopt, [&](const std::string& url, int) {
    late = begin_download();
    // Half a PDF on disk gives the clean-up something to delete. Without it the later check that
    // the file is gone would pass even if nothing had been removed.
    if (late) std::ofstream(destinations_[*late], std::ios::binary) << "%PDF-1.4 half";
    // The page report closes the step while the download is still open, which is the overlap under
    // test.
    page({{"href", url}});
  });
  ASSERT_TRUE(late);
  EXPECT_EQ(entry(outcome(), 0)["answer"], "the navigation answered a page, not a download");
  EXPECT_TRUE(app_->download_cancelled(*late));
  EXPECT_FALSE(fs::exists(destinations_[*late]));

  // A second road on the same app must time out like a fresh one; an answer or a post here would
  // mean the first road's download had leaked into it.
  run(std::nullopt, [&](const std::string&, int) {});
  EXPECT_EQ(entry(outcome(), 0)["answer"], "nothing answered within 45 seconds");
  EXPECT_TRUE(posts_.empty());
}

// A finish that comes in after its step's stamp closed (the engine finished
// it before the cancel took) never answers the step that is open now.
TEST_F(FgWalk, LateFinishNeverAnswersTheNextStep) {
  // The handler is called by hand rather than through the engine, which lets the finish be
  // delivered after its step has closed.
  auto handler = companion_on_download(*app_);
  auto road = claim_road(*app_, "u");
  ASSERT_TRUE(road);
  auto first = begin_step(*app_, *road, "download", true);
  ASSERT_TRUE(first);
  // The destination is left empty in the request. The handler chooses it and writes it back into
  // req, and the test uses that path below.
  fw::DownloadEvent req{
      fw::DownloadStage::Requested, kHome + "/late", "late.pdf", "application/pdf", {}, false};
  // The request and the finish are paired by this id, so fin carries the same value.
  req.id = 9001;
  // Closing the stamp may call cancel, and a cancel that does nothing stands for a download that
  // completes anyway.
  req.cancel = [] {};  // the engine no longer listens
  // The handler takes a webview, so the companion has to exist before it can be looked up by its
  // label.
  ASSERT_TRUE(fgread2_ensure_companion_on_main(*app_).ok());
  auto view = app_->webview(kCompanionLabel);
  ASSERT_TRUE(view);
  ASSERT_TRUE(handler(*view, req));
  // The order matters: the first stamp closes and the second step opens before the finish comes
  // in, so a finish matched only by road would wrongly answer download-again.
  close_stamp(*app_, first->stamp);
  auto second = begin_step(*app_, *road, "download-again", true);
  ASSERT_TRUE(second);
  // A whole, valid PDF is written, so only the closed stamp can be the reason for turning it down.
  std::ofstream(req.destination, std::ios::binary) << kPagesPdf;
  fw::DownloadEvent fin{
      fw::DownloadStage::Finished, req.url, req.suggested_name, req.mime, req.destination, true};
  fin.id = req.id;
  handler(*view, fin);
  const auto s = state(*app_).FGREAD2.copy();
  // The open step shows neither a request nor a finish, and the late file is deleted rather than
  // left in the road's folder.
  EXPECT_FALSE(s.dl_done);
  EXPECT_FALSE(s.dl_requested);
  EXPECT_FALSE(fs::exists(req.destination));
}

// After a road has ended the companion still exists and could be asked to download. The request
// must be turned down without touching the record the road left.
TEST_F(FgWalk, DownloadWhileNoStepWaitsIsRefused) {
  app_->pump();
  // Build the companion through a walk, then ask for a download between roads.
  run(std::nullopt, [&](const std::string&, int) { download(kPagesPdf); });
  // Copied before the stray request, so the comparison at the end shows that the request left the
  // state alone.
  const auto before = state(*app_).FGREAD2.copy();
  auto begun =
      app_->begin_download(kCompanionLabel, kHome + "/stray", "stray.pdf", "application/pdf");
  ASSERT_TRUE(begun.ok());
  // The call itself succeeds and the empty value inside it is the refusal, so the two layers are
  // checked apart.
  EXPECT_FALSE(begun->has_value());
  // The walk's own download was given a name of the road's folder, read and
  // taken away; the stray one reserves nothing there and marks nothing.
  ASSERT_EQ(destinations_.size(), 1u);
  const fs::path folder = dir_ / "evidence" / "fgread2";
  const fs::path walked = destinations_.begin()->second;
  EXPECT_EQ(walked.parent_path(), folder);
  EXPECT_TRUE(std::regex_match(walked.filename().string(), std::regex(R"(fgread2-\d+\.bin)")))
      << walked;
  EXPECT_TRUE(fs::is_empty(folder)) << "a file stayed in the road's folder";
  const auto s = state(*app_).FGREAD2.copy();
  EXPECT_EQ(s.dl_requested, before.dl_requested);
  EXPECT_EQ(s.dl_path, before.dl_path) << "the stray download took the road's file";
}

// Walks the moo road, which first tries a plain fetch with the session cookie and sends the
// companion to the same address only when that brings nothing usable.
class MooWalk : public RoadRig {
 protected:
  void run(const Script& script) {
    auto road = claim_road(*app_, kFetcher);
    ASSERT_TRUE(road);
    walk(
        [&] {
          moo_docroad_run(*app_, road_env_, kFetcher, fw::Json{{"client", "c"}}, *road);
        },
        script);
  }
  static fw::Json entry(const fw::Json& out, std::size_t i) { return out["story"].at(i); }
  // Builds a small PDF whose page count and content are set apart. The "/Type /Pages" line is
  // present whatever the count, so pdf_of(0, true) is a whole file with no pages, and a counter
  // that took "/Pages" for a page would be off by one. Without content there is no "/Font", which
  // stands for a print with nothing on it.
  static std::string pdf_of(int pages, bool content) {
    std::string s = "%PDF-1.4\n<< /Type /Pages >>\n";
    for (int i = 0; i < pages; ++i) s += "<< /Type /Page >>\n";
    if (content) s += "<< /Font 1 >>\n";
    return s + "%%EOF\n";
  }
};

// No cookie is set up here, so the fetch step records no_session and the road goes on to the
// companion, whose download lands as the second entry.
TEST_F(MooWalk, NoSessionThenCompanionDownloadLands) {
  run([&](const std::string& url, int) {
    EXPECT_EQ(url, kFetcher);
    download(pdf_of(3, true));
  });
  const fw::Json out = outcome();
  ASSERT_EQ(out["story"].size(), 2u);
  EXPECT_EQ(entry(out, 0)["answer"], "no_session");
  EXPECT_EQ(entry(out, 1)["step"], "download");
  EXPECT_EQ(entry(out, 1)["answer"], "the navigation was a download");
  // The count comes from the bytes: pdf_of(3, true) holds three page markers, and the same number
  // reappears in the words.
  EXPECT_EQ(entry(out, 1)["pages"], 3);
  EXPECT_EQ(out["state"], "landed");
  EXPECT_EQ(out["words_en"], "the illustration landed on the shelf, 3 pages");
  EXPECT_EQ(out["words_es"], "la ilustración llegó al estante, 3 páginas");
  EXPECT_EQ(posts_.at(0).second["client"], "c");
}

// A fetch that brings a good PDF ends the road at one entry, so the script fails the test if the
// companion is sent to the document.
TEST_F(MooWalk, FetchThatLandsSendsTheCompanionOnlyToBlank) {
  std::string seen_cookie;
  road_env_.cookie_header = [](const std::string& host) -> std::optional<std::string> {
    // The cookie is asked for by bare host, without scheme, port or path.
    EXPECT_EQ(host, "127.0.0.1");
    return std::string("ASP.NET_SessionId=abc");
  };
  road_env_.fetch = [&](const std::string& url,
                        const std::string& cookie) -> fw::Result<FetchAnswer> {
    EXPECT_EQ(url, kFetcher);
    seen_cookie = cookie;
    return FetchAnswer{true, true, 200, false, pdf_of(3, true)};
  };
  run([](const std::string&, int) { ADD_FAILURE() << "the companion was sent to the document"; });
  const fw::Json out = outcome();
  ASSERT_EQ(out["story"].size(), 1u);
  EXPECT_EQ(entry(out, 0)["answer"], "the navigation response is a PDF");
  EXPECT_EQ(out["words_en"], "the illustration landed on the shelf, 3 pages");
  // The header text reaches the fetch exactly as cookie_header gave it.
  EXPECT_EQ(seen_cookie, "ASP.NET_SessionId=abc");
  EXPECT_EQ(visited_, std::vector<std::string>{"about:blank"});
}

// However the fetch falls short, it costs one entry and the road goes on; the silent companion
// then adds the second entry.
TEST_F(MooWalk, FetchAnswersLeadOnToTheCompanion) {
  // The rows show the order of the checks. A 404 with the body "nope" is told by its status, not
  // as a non-PDF. The body with a page marker but no "%%EOF" is not whole, while pdf_of(0, true)
  // is whole and fails on its page count. A good PDF with the second flag false is still
  // fetch_failed, so the bytes alone never decide.
  struct Case {
    FetchAnswer got;
    const char* answer;
  } const cases[] = {
      {FetchAnswer{false, false, 0, false, std::nullopt}, "fetch_failed"},
      {FetchAnswer{true, true, 0, false, std::string()},
       "the carrier answered 0 for its own document"},
      {FetchAnswer{true, true, 404, false, std::string("nope")},
       "the carrier answered 404 for its own document"},
      {FetchAnswer{true, true, 200, false, std::string("<html>")},
       "what the carrier returned is not a PDF"},
      {FetchAnswer{true, false, 200, false, pdf_of(2, true)}, "fetch_failed"},
      {FetchAnswer{true, true, 200, false, std::string("%PDF-1.4 /Type /Page")},
       "what the carrier returned is not a whole PDF"},
      {FetchAnswer{true, true, 200, false, pdf_of(0, true)},
       "the navigation response had no pages"},
      {FetchAnswer{true, true, 200, true, std::nullopt}, "fetch_failed"},
  };
  // Without a cookie each row would stop at no_session and its fetch would not be reached.
  road_env_.cookie_header = [](const std::string&) -> std::optional<std::string> { return "a=b"; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    road_env_.fetch = [&](const std::string&, const std::string&) -> fw::Result<FetchAnswer> {
      return c.got;
    };
    // Every row claims a road on the same app, which works because the row before has finished its
    // own.
    run([&](const std::string&, int) {});
    const fw::Json out = outcome();
    EXPECT_EQ(entry(out, 0)["answer"], c.answer);
    EXPECT_EQ(entry(out, 1)["answer"], "nothing answered within 45 seconds");
    EXPECT_EQ(out["words_en"], "the WinFlex document road did not bring back a real illustration");
  }
}

// A page at the sign-in address is told apart from a rendered document, which would be captured.
// The road stops at two entries and names a blocker, so the caller can ask for a sign-in instead
// of reporting a plain refusal.
TEST_F(MooWalk, SigninPageBlocksTheRoad) {
  run([&](const std::string&, int) {
    page({{"href", kHome + "/moo/WFW_Login.aspx"}, {"title", "Sign in"}});
  });
  const fw::Json out = outcome();
  EXPECT_EQ(out["blocker"], "login");
  EXPECT_EQ(entry(out, 1)["answer"], "WinFlex answered its sign in page, not the document");
  EXPECT_EQ(entry(out, 1)["page"]["title"], "Sign in");
  EXPECT_EQ(out["story"].size(), 2u);
  EXPECT_EQ(out["words_en"],
            "WinFlex asked for its sign in again before the document could be fetched. Sign in to "
            "WinFlex in the "
            "Mutual of Omaha dock, then run the illustration again.");
}

// A bad download ends this road at once: unlike the FG road there is no shell and no second try,
// so the story stays at two entries.
TEST_F(MooWalk, CompanionDownloadAnswers) {
  // Empty bytes and a PDF without pages have their own answers, while HTML and a failed finish
  // share one.
  struct Case {
    std::string bytes;
    bool ok;
    const char* answer;
  } const cases[] = {
      {pdf_of(0, true), true, "the download had no pages, a shell"},
      {"", true, "the server handed over zero bytes"},
      {"<html>", true, "the download was not a PDF"},
      {"x", false, "the download was not a PDF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    run([&](const std::string&, int) { download(c.bytes, c.ok); });
    const fw::Json out = outcome();
    EXPECT_EQ(entry(out, 1)["step"], "download");
    EXPECT_EQ(entry(out, 1)["answer"], c.answer);
    EXPECT_EQ(out["state"], "refused");
    EXPECT_EQ(out["story"].size(), 2u);
  }
}

// When the companion shows the document as a page instead of downloading it, the road prints that
// page to a PDF and judges the print like any other bytes.
TEST_F(MooWalk, RenderCaptureAnswers) {
  // The capture's error text is added to the answer. The pdf_of(1, false) row has a page but no
  // font, so it is turned down as an empty print; pdf_of(2, true) passes both checks and lands.
  struct Case {
    fw::Result<std::string> capture;
    const char* answer;
    const char* state;
  } const cases[] = {
      {fw::err("WebKit returned no PDF data"),
       "the render could not be captured: WebKit returned no PDF data", "refused"},
      {std::string("<html>"), "the render capture was not a PDF with pages", "refused"},
      {pdf_of(1, false), "the print had pages but no text or image, so it was not landed",
       "refused"},
      {pdf_of(2, true), "the rendered document was captured to a PDF", "landed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    road_env_.capture = [&]() { return c.capture; };
    run([&](const std::string& url, int) { page({{"href", url}, {"title", "Illustration"}}); });
    const fw::Json out = outcome();
    ASSERT_EQ(out["story"].size(), 2u);
    // The second entry takes the name render-capture in place of download, which tells a reader
    // how the bytes were come by.
    EXPECT_EQ(entry(out, 1)["step"], "render-capture");
    EXPECT_EQ(entry(out, 1)["answer"], c.answer);
    EXPECT_EQ(out["state"], c.state);
  }
}

TEST_F(MooWalk, ShelfRefusalWhateverBroughtThePdf) {
  // There is no ok field at all in this answer, and its absence counts as a refusal.
  shelf_answer_ = {{"error", "full"}};
  run([&](const std::string&, int) { download(pdf_of(2, true)); });
  const fw::Json out = outcome();
  EXPECT_EQ(out["state"], "refused");
  EXPECT_EQ(out["words_en"], "the document was captured and the shelf refused it");
  EXPECT_EQ(out["words_es"], "el documento se capturó y el estante lo rechazó");
  // The page count is kept although nothing was shelved, since it was read from the bytes before
  // the post.
  EXPECT_EQ(out["pages"], 2);
}

}  // namespace
}  // namespace documents::testing
