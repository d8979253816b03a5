/*
 * Keeps the record of the one document road that may run at a time, shared by both carriers' walks
 * and read for status. claim_road opens a road and gives it a number, begin_step and name_step
 * mark its progress, and finish_road stores the outcome and frees the record for the next claim.
 * Each function takes the lock for its own short hold, so a walk has to show its road number again
 * on each of these calls.
 */
#include "documents/road_state.h"

#include "documents/state.h"

namespace documents {

namespace {

void clear_downloads(FgRoadState& s) {
  s.dl_requested = false;
  s.dl_done = false;
  s.dl_ok = false;
  s.dl_bytes = 0;
  s.dl_path.reset();
}

// A missing member reads as null, so the status carries its words keys even before there is an
// outcome.
fw::Json outcome_member(const fw::Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? fw::Json(nullptr) : *it;
}

}  // namespace

// Replaces each "(S(...))" piece of an address: "/(S(ab1))/f.aspx" becomes "/(S(...))/f.aspx". If
// a piece is never closed, the text after its opening is dropped, so "/(S(ab1" also ends as
// "/(S(...))".
std::string fgread2_scrub(std::string_view text) {
  static constexpr std::string_view kOpen = "(S(";
  static constexpr std::string_view kClose = "))";
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  for (;;) {
    const auto open = rest.find(kOpen);
    if (open == std::string_view::npos) {
      out.append(rest);
      return out;
    }
    out.append(rest.substr(0, open));
    out.append("(S(...))");
    const auto close = rest.find(kClose, open);
    rest =
        close == std::string_view::npos ? std::string_view() : rest.substr(close + kClose.size());
  }
}

fw::Json fgread2_status(fw::App& app) {
  auto s = state(app).FGREAD2.lock();
  fw::Json status = fw::Json::object();
  status["download"] = {{"bytes", s->dl_bytes},
                        {"done", s->dl_done},
                        {"ok", s->dl_ok},
                        {"requested", s->dl_requested}};
  status["ok"] = true;
  status["outcome"] = s->outcome;
  status["page"] = s->page;
  status["road"] = s->road;
  status["running"] = s->running;
  // A running road wins over the outcome; after it the outcome's own state shows, and "idle" is
  // left for when there is none.
  std::string state = "idle";
  if (s->running) {
    state = "running";
  } else if (auto st = outcome_member(s->outcome, "state"); st.is_string()) {
    state = st.get<std::string>();
  }
  status["state"] = state;
  status["step"] = s->step;
  status["url"] = s->url;
  status["words_en"] = outcome_member(s->outcome, "words_en");
  status["words_es"] = outcome_member(s->outcome, "words_es");
  return status;
}

std::optional<std::uint64_t> claim_road(fw::App& app, std::string_view url_text) {
  // Scrubbed before the lock: the claim itself is one short hold.
  std::string scrubbed = fgread2_scrub(url_text);
  auto s = state(app).FGREAD2.lock();
  if (s->running) return std::nullopt;
  // A new number per claim turns away late calls: once road 8 is claimed, finish_road for road 7
  // returns false.
  s->road += 1;
  s->running = true;
  s->step = "queued";
  s->url = std::move(scrubbed);
  clear_downloads(*s);
  s->dl_stamp = 0;
  s->outcome = fw::Json::object();
  return s->road;
}

fw::Json road_busy_reply() {
  return {{"error", "a document road is already being walked"}, {"ok", false}, {"running", true}};
}

fw::Json road_started_reply(std::uint64_t road) {
  return {{"ok", true}, {"road", road}, {"started", true}};
}

std::optional<StepStart> begin_step(fw::App& app, std::uint64_t road, std::string_view name,
                                    bool clear) {
  auto s = state(app).FGREAD2.lock();
  if (s->road != road) return std::nullopt;
  s->step = std::string(name);
  if (clear) clear_downloads(*s);
  // claim_road resets dl_stamp but not last_stamp, so a new road does not reuse an earlier road's
  // stamps.
  s->dl_stamp = ++s->last_stamp;
  return StepStart{s->page_seq, s->dl_stamp};
}

bool name_step(fw::App& app, std::uint64_t road, std::string_view name) {
  auto s = state(app).FGREAD2.lock();
  if (s->road != road) return false;
  s->step = std::string(name);
  return true;
}

void close_stamp(fw::App& app, std::uint64_t stamp) {
  auto s = state(app).FGREAD2.lock();
  // Closes its own stamp only: a late call for stamp 4 leaves an open stamp 5 alone.
  if (s->dl_stamp == stamp) s->dl_stamp = 0;
}

bool finish_road(fw::App& app, std::uint64_t road, fw::Json outcome) {
  auto s = state(app).FGREAD2.lock();
  if (s->road != road) return false;
  s->running = false;
  s->step.clear();
  s->dl_stamp = 0;
  s->outcome = std::move(outcome);
  return true;
}

void refuse_unstarted_road(fw::App& app, std::uint64_t road, const std::string& why) {
  // Has the same members as a walked refusal, with an empty story because no step ran.
  fw::Json outcome = {{"state", "refused"},
                      {"story", fw::Json::array()},
                      {"words_en", "the document road could not start: " + why},
                      {"words_es", "el camino del documento no pudo arrancar"}};
  finish_road(app, road, std::move(outcome));
}

}  // namespace documents
