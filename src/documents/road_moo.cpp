/*
 * Brings an illustration PDF from the carrier's document fetcher to the shelf, trying three ways
 * in order of directness. moo_docroad_start checks the address, claims the road and queues
 * moo_docroad_run on the blocking pool. The run fetches the address with the portal's cookies; if
 * that brings no PDF it sends the companion there, and if a page other than the sign-in page comes
 * back it prints that page. The steps share one Walk, which collects the story, the PDF and the
 * sign-in finding, and the run turns it into the road's outcome.
 */
#include "documents/road_moo.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/scrub.h"
#include "base/text.h"
#include "documents/companion.h"
#include "documents/pdf_tests.h"
#include "documents/road_hosts.h"
#include "documents/road_state.h"
#include "documents/road_wait.h"
#include "framework/runtime.h"
#include "framework/url.h"

#include <optional>
#include <utility>

namespace documents {

namespace {

// Callers can test for the empty string alone, as a non-object, a missing key and a value of
// another type all end there.
std::string text_or_empty(const fw::Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The PDF a step brought, with its page count.
struct Landed {
  std::string data;
  // Each step checks for zero before it fills a Landed, so a PDF in the Walk has at least one
  // page.
  std::uint64_t pages = 0;
};

// The steps write here instead of returning their findings: `pdf` set means there is something for
// the shelf, and `login` means the companion met the sign-in page.
struct Walk {
  fw::Json story = fw::Json::array();
  std::optional<Landed> pdf;
  bool login = false;
};

// Step 1: the document fetched directly, dressed as the portal's own
// navigation. True when it brought the road's PDF.
bool fetch_step(const RoadEnv& env, const std::string& address, Walk& walk) {
  const std::string host = base::url_host(address).value_or("");
  // Records a refusal and returns false, so each check below can tell its reason and leave the
  // step in one statement.
  auto answer = [&](std::string text) {
    walk.story.push_back({{"answer", std::move(text)}, {"step", "navigate-fetch"}});
    return false;
  };
  // Without a lookup function or without cookies for the host, no request is sent at all.
  auto cookie = env.cookie_header ? env.cookie_header(host) : std::nullopt;
  if (!cookie) return answer("no_session");
  auto got = env.fetch(address, *cookie);
  if (!got) return answer(got.error());
  if (!got->started) return answer("fetch_failed");
  // A transfer curl did not finish (time or size limit, a cut connection) is
  // never landed: its body may be any part of the document.
  if (!got->finished) return answer("fetch_failed");
  // Only 200 to 299 goes on; a 302 or a 404 is told with its number, and its body is not looked
  // at.
  if (got->http_code < 200 || got->http_code > 299)
    return answer("the carrier answered " + std::to_string(got->http_code) +
                  " for its own document");
  // An oversized body is refused even when a part of it could be read.
  if (got->over_limit || !got->body) return answer("fetch_failed");
  const std::string& body = *got->body;
  if (!is_pdf(body)) return answer("what the carrier returned is not a PDF");
  // The end mark is checked as well as the start, since a body can begin as a PDF and still lack
  // its tail.
  if (!pdf_ends_with_eof(body)) return answer("what the carrier returned is not a whole PDF");
  const std::uint64_t pages = pdf_page_count(body);
  // Written out instead of using answer(), because this entry also carries the byte count.
  if (pages == 0) {
    walk.story.push_back({{"answer", "the navigation response had no pages"},
                          {"bytes", body.size()},
                          {"step", "navigate-fetch"}});
    return false;
  }
  walk.story.push_back({{"answer", "the navigation response is a PDF"},
                        {"bytes", body.size()},
                        {"pages", pages},
                        {"step", "navigate-fetch"}});
  walk.pdf = Landed{body, pages};
  return true;
}

// Step 2: the companion sent to the document. True when a page other than
// the sign-in page came back, so the render step follows.
bool companion_step(fw::App& app, const RoadEnv& env, const std::string& address,
                    std::uint64_t road, Walk& walk) {
  // The download fields are not cleared here: claim_road has done that, and this is the one step
  // of this walk that opens a download stamp.
  auto begun = begin_step(app, road, "navigate", false);
  if (!begun) return false;
  auto nav = fgread2_navigate(app, address);
  if (!nav) {
    retire_step_downloads(app, begun->stamp);
    walk.story.push_back(
        {{"answer", "the navigation could not start: " + nav.error()}, {"step", "navigate"}});
    // False stands for a landed PDF as well as for a failure; the caller tells them apart by
    // walk.pdf.
    return false;
  }
  StepAnswer answer = fgread2_wait(app, 45'000, begun->page_seq, *env.clock);
  // Retired as soon as the wait is over, whatever the answer was, so each return below leaves with
  // the stamp already handled.
  retire_step_downloads(app, begun->stamp);
  if (auto* pdf = std::get_if<FgStepAnswer::Pdf>(&answer)) {
    const std::uint64_t pages = pdf_page_count(pdf->data);
    // A PDF without pages is not landed, and the render step does not follow it either.
    if (pages == 0) {
      walk.story.push_back({{"answer", "the download had no pages, a shell"},
                            {"bytes", pdf->data.size()},
                            {"step", "download"}});
      return false;
    }
    walk.story.push_back({{"answer", "the navigation was a download"},
                          {"bytes", pdf->data.size()},
                          {"pages", pages},
                          {"step", "download"}});
    // The move comes last because the story entry above still reads the size of the data.
    walk.pdf = Landed{std::move(pdf->data), pages};
    return false;
  }
  if (std::holds_alternative<FgStepAnswer::Empty>(answer)) {
    walk.story.push_back({{"answer", "the server handed over zero bytes"}, {"step", "download"}});
    return false;
  }
  if (auto* no = std::get_if<FgStepAnswer::NotPdf>(&answer)) {
    walk.story.push_back({{"answer", "the download was not a PDF"},
                          {"bytes", no->bytes},
                          {"step", "download"},
                          {"words", no->text}});
    return false;
  }
  if (std::holds_alternative<FgStepAnswer::Timeout>(answer)) {
    walk.story.push_back({{"answer", "nothing answered within 45 seconds"}, {"step", "navigate"}});
    return false;
  }
  // The four other answers have returned above, so a Page is left. A further alternative added to
  // StepAnswer needs its own branch before this line, or std::get throws.
  const fw::Json& page = std::get<FgStepAnswer::Page>(answer).page;
  if (moo_page_is_signin(page)) {
    walk.story.push_back({{"answer", "WinFlex answered its sign in page, not the document"},
                          {"page", page},
                          {"step", "navigate"}});
    // Makes the run report a login blocker with words that ask for a new sign-in, instead of the
    // general refusal.
    walk.login = true;
    return false;
  }
  // The page itself gets no story entry; render_step writes the next one.
  return true;
}

// Step 3: the companion's page printed to a PDF.
void render_step(fw::App& app, const RoadEnv& env, std::uint64_t road, Walk& walk) {
  // Only the step's name changes: no navigation follows, so no download stamp is opened.
  if (!name_step(app, road, "render-capture")) return;
  auto capture = env.capture ? env.capture() : fw::Result<std::string>(fw::err("no capture"));
  if (!capture) {
    walk.story.push_back({{"answer", "the render could not be captured: " + capture.error()},
                          {"step", "render-capture"}});
    return;
  }
  const std::string& data = *capture;
  // Data that is not a PDF counts as zero pages, so both cases end in the first branch below.
  const std::uint64_t pages = is_pdf(data) ? pdf_page_count(data) : 0;
  fw::Json e = {{"bytes", data.size()}, {"pages", pages}, {"step", "render-capture"}};
  if (pages == 0) {
    e["answer"] = "the render capture was not a PDF with pages";
  } else if (!pdf_has_content(data)) {
    e["answer"] = "the print had pages but no text or image, so it was not landed";
  } else {
    e["answer"] = "the rendered document was captured to a PDF";
    walk.pdf = Landed{data, pages};
  }
  walk.story.push_back(std::move(e));
}

// The one place this file hands work to a pool: the walk waits on pages
// and the server, so it goes to the blocking pool, whose full queue refuses
// it like a road that could not start.
fw::Status start_moo_walk(fw::App& app, std::function<void()> body) {
  return app.runtime().spawn_blocking(std::move(body), "moo-docroad-walk");
}

}  // namespace

fw::Result<std::string> moo_url_check(std::string_view address) {
  auto parsed = fw::parse_absolute_url(address);
  if (!parsed) return fw::err("the address does not parse");
  const auto web = base::parse_web_address(*parsed);
  const std::string host = web ? web->host : std::string();
  const std::string winflex = winflex_host();
  const auto override_host = home_override_host("ZAV_CARRIER_HOME_MOO");
  const bool vendor = !winflex.empty() && (host == winflex || host == "www." + winflex);
  const bool overridden = override_host && !host.empty() && *override_host == host;
  if (!vendor && !overridden)
    return fw::err("the WinFlex document road only walks " + winflex + ", and " + host +
                   " is not it");
  // The override host may use plain http, unless it is also the carrier's host.
  if (vendor && (!web || web->scheme != "https"))
    return fw::err("the WinFlex document road is https only");
  // The file name closes the lower-cased path, so the folder and the letter case do not matter.
  if (!web || !base::ascii_lower(web->path).ends_with("wfw_imagefetch.aspx"))
    return fw::err("the road only walks WinFlex's own document fetcher");
  return *parsed;
}

// Decides by the address or, failing that, the title. A page that reports neither is taken as not
// a sign-in page, and the walk then prints it.
bool moo_page_is_signin(const fw::Json& page) {
  const std::string href = base::ascii_lower(text_or_empty(page, "href"));
  const std::string title = base::ascii_lower(text_or_empty(page, "title"));
  return base::contains(href, "wfw_session_timeout.aspx") ||
         base::contains(href, "wfw_login.aspx") || base::contains(href, "wfw_logout.aspx") ||
         base::contains(title, "session timed out");
}

// The address check comes before the claim, so a refused message leaves the state of a running or
// finished road untouched.
fw::Json moo_docroad_start(const std::shared_ptr<fw::App>& app, const fw::Json& msg, RoadEnv env) {
  const std::string url = text_or_empty(msg, "url");
  fw::Json meta = fw::Json::object();
  if (msg.is_object())
    if (auto it = msg.find("meta"); it != msg.end()) meta = *it;
  auto checked = moo_url_check(url);
  if (!checked) {
    base::evlog("moo-docroad", {{"at", "refused-at-the-door"}, {"why", checked.error()}});
    return {{"error", checked.error()}, {"ok", false}};
  }
  // Both document roads claim the same state, so this one is also refused while the F&G road is
  // walking.
  auto road = claim_road(*app, url);
  if (!road) return road_busy_reply();
  base::evlog("moo-docroad", {{"at", "start"}, {"road", *road}, {"url", base::redact_url(url)}});
  const std::uint64_t number = *road;
  std::weak_ptr<fw::App> weak = app;
  auto started =
      start_moo_walk(*app, [weak, env = std::move(env), address = *checked, meta, number] {
        // The app may have gone or ended its loop while the walk was queued; then nothing is
        // touched.
        auto app = weak.lock();
        if (!app || app->loop_ended()) return;
        moo_docroad_run(*app, env, address, meta, number);
      });
  if (!started) {
    // The claim has already set the road running, so it is closed here with a refused outcome.
    refuse_unstarted_road(*app, number, started.error());
    base::evlog("moo-docroad",
                {{"at", "walk-not-started"}, {"road", number}, {"why", started.error()}});
    return {{"error", "the document road could not start: " + started.error()}, {"ok", false}};
  }
  return road_started_reply(number);
}

// Works through the steps until one lands a PDF, clears the companion and only then posts, so the
// document is off the companion's page while the shelf answers.
void moo_docroad_run(fw::App& app, const RoadEnv& env, const std::string& address,
                     const fw::Json& meta, std::uint64_t road) {
  // Another road number is current, so this walk ends without touching the companion or the
  // outcome.
  if (!name_step(app, road, "navigate-fetch")) return;
  Walk walk;
  if (!fetch_step(env, address, walk)) {
    if (companion_step(app, env, address, road, walk) && !walk.pdf)
      render_step(app, env, road, walk);
  }
  (void)fgread2_navigate(app, "about:blank");

  fw::Json outcome = {{"story", walk.story}};
  if (walk.pdf) {
    fw::Json delivered = env.post(walk.pdf->data, meta);
    // A reply that is not an object, or whose ok is missing or not true, counts as refused by the
    // shelf.
    const bool stored =
        delivered.is_object() && delivered.value("ok", fw::Json(false)) == fw::Json(true);
    const std::string pages = std::to_string(walk.pdf->pages);
    outcome["bytes"] = walk.pdf->data.size();
    outcome["pages"] = walk.pdf->pages;
    outcome["delivered"] = delivered;
    outcome["state"] = stored ? "landed" : "refused";
    outcome["words_en"] = stored
                              ? "the illustration landed on the shelf, " + pages + " pages"
                              : std::string("the document was captured and the shelf refused it");
    outcome["words_es"] = stored ? "la ilustración llegó al estante, " + pages + " páginas"
                                 : std::string("el documento se capturó y el estante lo rechazó");
  } else if (walk.login) {
    outcome["state"] = "refused";
    // Present only in this outcome, so a reader can tell a needed sign-in from other refusals
    // without parsing the words.
    outcome["blocker"] = "login";
    outcome["words_en"] =
        "WinFlex asked for its sign in again before the document could be fetched. Sign in to "
        "WinFlex in the "
        "Mutual of Omaha dock, then run the illustration again.";
    outcome["words_es"] =
        "WinFlex pidió iniciar sesión otra vez antes de poder traer el documento. Inicia sesión en "
        "WinFlex en el "
        "dock de Mutual of Omaha y vuelve a correr la ilustración.";
  } else {
    outcome["state"] = "refused";
    outcome["words_en"] = "the WinFlex document road did not bring back a real illustration";
    outcome["words_es"] = "el camino del documento de WinFlex no trajo una ilustración real";
  }
  if (finish_road(app, road, outcome))
    base::evlog("moo-docroad", {{"at", "outcome"}, {"outcome", outcome}});
}

}  // namespace documents
