/*
 * Walks a carrier's document address in the companion until a PDF lands, then posts that PDF to
 * the shelf. fgread2_start checks the addresses, claims the road in the shared state and queues
 * fgread2_run on the blocking pool. The run tries the download and, when a shell address came
 * along, the shell page and the download once more, then closes the road with an outcome that
 * tells the story of its steps. The road number from the claim goes into the state calls, so a
 * walk whose number is no longer current stops or stores no outcome.
 */
#include "documents/road_fg.h"

#include "base/address.h"
#include "base/evlog.h"
#include "base/scrub.h"
#include "base/text.h"
#include "documents/companion.h"
#include "documents/road_hosts.h"
#include "documents/road_state.h"
#include "documents/road_wait.h"
#include "framework/runtime.h"
#include "framework/url.h"

#include <utility>
#include <vector>

namespace documents {

namespace {

// One navigation of the walk. wants_download picks the function that reads the answer, so a PDF
// can land only from a step where it is true.
struct Step {
  const char* name;
  std::string address;
  bool wants_download;
  std::uint64_t limit_ms;
};

// A message that is not an object, a missing key and a non-string value all read as the empty
// string.
std::string fg_text(const fw::Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The text between the first '?' and a following '#': "a.aspx?x=1#top" gives "x=1". Without a '#'
// the find returns npos and substr takes the whole rest.
std::string query_of(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = url.substr(q + 1);
  return std::string(rest.substr(0, rest.find('#')));
}

// Compares whole pieces between '&' signs, in any letter case: "id=7&Mode=Download" passes,
// "xmode=download" and "mode=download2" do not.
bool has_download_piece(std::string_view query) {
  const std::string lower = base::ascii_lower(query);
  // A view into `lower`, which has to stay alive and unchanged for the whole loop.
  std::string_view rest = lower;
  for (;;) {
    const auto amp = rest.find('&');
    if (rest.substr(0, amp) == "mode=download") return true;
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

// Builds the story entry and, for a PDF alone, fills `landed`, which is what ends the walk early
// in fgread2_run.
fw::Json entry_for_download(const char* step, const StepAnswer& answer,
                            std::optional<FgStepAnswer::Pdf>& landed) {
  fw::Json e = {{"step", step}};
  if (auto* pdf = std::get_if<FgStepAnswer::Pdf>(&answer)) {
    e["answer"] = "a real document landed";
    e["bytes"] = pdf->bytes;
    landed = *pdf;
  } else if (std::holds_alternative<FgStepAnswer::Empty>(answer)) {
    e["answer"] = "the server accepted the download and handed over zero bytes";
  } else if (auto* no = std::get_if<FgStepAnswer::NotPdf>(&answer)) {
    e["answer"] = "the download finished without a PDF";
    e["bytes"] = no->bytes;
    e["words"] = no->text;
  } else if (auto* page = std::get_if<FgStepAnswer::Page>(&answer)) {
    e["answer"] = "the navigation answered a page, not a download";
    e["page"] = page->page;
  } else {
    // Fixed text that matches the 45'000 ms of the download steps in fgread2_run; the two have to
    // change together.
    e["answer"] = "nothing answered within 45 seconds";
  }
  return e;
}

// There is no `landed` to fill here: even a PDF is told as an answer that was not a page, and the
// walk goes on to the second download.
fw::Json entry_for_shell(const char* step, const StepAnswer& answer) {
  fw::Json e = {{"step", step}};
  if (auto* page = std::get_if<FgStepAnswer::Page>(&answer)) {
    e["answer"] = "the shell answered a page";
    e["page"] = page->page;
  } else if (std::holds_alternative<FgStepAnswer::Timeout>(answer)) {
    e["answer"] = "the shell never finished loading in 15 seconds";
  } else {
    e["answer"] = "the shell answered something that was not a page";
  }
  return e;
}

// The one place this file hands work to a pool: the walk waits on pages
// and the server, so it goes to the blocking pool, whose full queue refuses
// it like a road that could not start.
fw::Status start_walk(fw::App& app, std::function<void()> body) {
  return app.runtime().spawn_blocking(std::move(body), "fgread2-walk");
}

}  // namespace

fw::Result<std::string> fgread2_url_check(std::string_view address,
                                          const std::optional<std::string>& extra_host,
                                          bool download_rule) {
  auto parsed = fw::parse_absolute_url(address);
  if (!parsed) return fw::err("the address does not parse");
  const auto web = base::parse_web_address(*parsed);
  const std::string host = web ? web->host : std::string();
  const std::string forms = fg_forms_host();
  // An unset forms host and the host of an address without web parts are both empty; the check
  // keeps two empty strings from matching as the carrier.
  const bool vendor = !forms.empty() && host == forms;
  const bool extra = extra_host && !host.empty() && base::ascii_lower(*extra_host) == host;
  if (!vendor && !extra)
    return fw::err("the road only walks the carrier's own document host, and " + host +
                   " is not it");
  // Plain http is left to the extra host; a host that is both the forms host and the extra one
  // still needs https.
  if (vendor && (!web || web->scheme != "https")) return fw::err("the carrier road is https only");
  const std::string path = web ? base::ascii_lower(web->path) : std::string();
  // All three marks must hold in the lower-cased path: "/WebForms/StreamPdf.aspx" passes,
  // "/webforms/streampdf.pdf" does not.
  if (!base::contains(path, "/webforms/") || !base::contains(path, "streampdf") ||
      !path.ends_with(".aspx"))
    return fw::err("the road only walks the overlay's own stream pages");
  if (download_rule && !has_download_piece(query_of(*parsed)))
    return fw::err("the download address must carry mode=download");
  return *parsed;
}

std::string fgread2_story_words(const fw::Json& story) {
  std::string lines;
  bool first = true;
  if (story.is_array()) {
    for (const auto& entry : story) {
      if (!first) lines += "; ";
      first = false;
      lines += fg_text(entry, "step") + " (" + fg_text(entry, "answer") + ")";
    }
  }
  return "the app's own navigation was refused too: " + lines;
}

// Both addresses are checked before the claim, so a refused message changes no road state.
fw::Json fgread2_start(const std::shared_ptr<fw::App>& app, const fw::Json& msg, RoadEnv env) {
  const std::string url = fg_text(msg, "url");
  const std::string shell_url = fg_text(msg, "shellUrl");
  fw::Json meta = fw::Json::object();
  if (msg.is_object())
    if (auto it = msg.find("meta"); it != msg.end()) meta = *it;
  const auto home = home_override_host("ZAV_CARRIER_HOME_FG");

  auto download = fgread2_url_check(url, home, true);
  if (!download) {
    base::evlog("fgread2-road", {{"at", "refused-at-the-door"}, {"why", download.error()}});
    return {{"error", download.error()}, {"ok", false}};
  }
  std::optional<std::string> shell;
  if (!shell_url.empty()) {
    // The shell page need not carry mode=download; the host, scheme and path rules stay the same.
    auto checked = fgread2_url_check(shell_url, home, false);
    if (!checked) {
      base::evlog("fgread2-road",
                  {{"at", "refused-at-the-door"}, {"which", "shellUrl"}, {"why", checked.error()}});
      return {{"error", checked.error()}, {"ok", false}};
    }
    shell = *checked;
  }
  auto road = claim_road(*app, url);
  if (!road) return road_busy_reply();
  base::evlog("fgread2-road", {{"at", "start"},
                               {"road", *road},
                               {"shell", shell.has_value()},
                               {"url", base::redact_url(url)}});
  const std::uint64_t number = *road;
  // A weak pointer, so a walk waiting in the queue does not keep the app alive. Once it runs, the
  // locked pointer holds the app until the walk ends.
  std::weak_ptr<fw::App> weak = app;
  auto started =
      start_walk(*app, [weak, env = std::move(env), download = *download, shell, meta, number] {
        auto app = weak.lock();
        if (!app || app->loop_ended()) return;
        fgread2_run(*app, env, download, shell, meta, number);
      });
  if (!started) {
    // Closes the claimed road; otherwise the state would stay running and claim_road would turn
    // away later messages as busy.
    refuse_unstarted_road(*app, number, started.error());
    base::evlog("fgread2-road",
                {{"at", "walk-not-started"}, {"road", number}, {"why", started.error()}});
    return {{"error", "the document road could not start: " + started.error()}, {"ok", false}};
  }
  return road_started_reply(number);
}

void fgread2_run(fw::App& app, const RoadEnv& env, const std::string& download,
                 const std::optional<std::string>& shell, const fw::Json& meta,
                 std::uint64_t road) {
  std::vector<Step> steps{{"download", download, true, 45'000}};
  // With a shell address the wait limits are 45 s, 15 s and 45 s, 105 s in sum; without one there
  // is the single 45 s download.
  if (shell) {
    steps.push_back({"regenerate", *shell, false, 15'000});
    steps.push_back({"download-again", download, true, 45'000});
  }
  fw::Json story = fw::Json::array();
  std::optional<FgStepAnswer::Pdf> landed;
  for (const auto& step : steps) {
    // Passing true clears the download fields, so what an earlier step left there cannot pass for
    // this step's answer. The call comes before the navigation, so page_seq and the stamp predate
    // whatever it brings.
    auto begun = begin_step(app, road, step.name, true);
    if (!begun) return;  // another road holds the state: no trace
    base::evlog("fgread2-road",
                {{"at", "step"}, {"step", step.name}, {"url", base::redact_url(step.address)}});
    auto nav = fgread2_navigate(app, step.address);
    if (!nav) {
      // No wait follows a navigation that did not start, so the stamp is retired here before the
      // next step is tried.
      retire_step_downloads(app, begun->stamp);
      story.push_back(
          {{"answer", "the navigation could not start: " + nav.error()}, {"step", step.name}});
      continue;
    }
    StepAnswer answer = fgread2_wait(app, step.limit_ms, begun->page_seq, *env.clock);
    retire_step_downloads(app, begun->stamp);
    story.push_back(step.wants_download ? entry_for_download(step.name, answer, landed)
                                        : entry_for_shell(step.name, answer));
    if (landed) break;
  }
  (void)fgread2_navigate(app, "about:blank");

  fw::Json outcome;
  if (landed) {
    fw::Json delivered = env.post(landed->data, meta);
    // Anything but an object whose ok is true counts as a refusal by the shelf, a missing ok
    // included.
    const bool stored =
        delivered.is_object() && delivered.value("ok", fw::Json(false)) == fw::Json(true);
    outcome = {{"bytes", landed->bytes}, {"delivered", delivered}, {"story", story}};
    outcome["state"] = stored ? "landed" : "refused";
    outcome["words_en"] = stored ? "the document landed by its own navigation and is on the shelf"
                                 : "the document landed and the shelf refused it";
    outcome["words_es"] =
        stored ? "el documento llegó por su propia navegación y ya está en el estante"
               : "el documento llegó y el estante lo rechazó";
  } else {
    // The state is the same as after a shelf refusal; the words and the absent bytes and delivered
    // members tell the two apart.
    outcome = {{"state", "refused"},
               {"story", story},
               {"words_en", fgread2_story_words(story)},
               {"words_es", "la propia navegación de la aplicación también fue rechazada"}};
  }
  // When another road number is current, the outcome is neither stored nor logged.
  if (finish_road(app, road, outcome))
    base::evlog("fgread2-road", {{"at", "outcome"}, {"outcome", outcome}});
}

}  // namespace documents
