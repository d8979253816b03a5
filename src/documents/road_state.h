#pragma once
// The one document-road state of the application, shared by the F&G and the
// WinFlex road: at most one road walks at a time, the companion's download
// handler and page reports write into it, the road's wait and the status
// read it.
//
// Locking: FGREAD2 is a leaf lock. Hold it only to copy or replace fields;
// never across a wait, a webview call, a file operation, a log write, an
// emission or a thread start.

#include "base/guarded.h"
#include "framework/json.h"
#include "framework/platform.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace documents {

struct FgRoadState {
  bool running = false;
  std::uint64_t road = 0;  // the latest road's number; both roads count in one sequence
  std::string step;        // "queued", a walker's step name, or empty once the road ended
  std::string url;         // the road's address, scrubbed
  bool dl_requested = false;
  bool dl_done = false;
  bool dl_ok = false;
  std::uint64_t dl_bytes = 0;
  std::optional<std::filesystem::path> dl_path;
  fw::Json page;               // the companion's latest page report; null until the first
  std::uint64_t page_seq = 0;  // page reports since start-up, never reset
  fw::Json outcome;            // null, {} while a road walks, then its outcome
  // The stamp of the step whose downloads the fields above describe; 0 while
  // no step waits on the companion. A download asked for under another stamp
  // never writes them.
  std::uint64_t dl_stamp = 0;
  std::uint64_t last_stamp = 0;
};

// Replaces every cookieless-session segment, "(S(" up to and including the
// next "))", with "(S(...))"; an unclosed segment takes the rest of the text.
std::string fgread2_scrub(std::string_view text);

// The answer of both road status messages, read under one hold of the lock.
fw::Json fgread2_status(fw::App& app);

// Claims the state for a new road: its number, or none while a road walks
// (the state is then untouched).
std::optional<std::uint64_t> claim_road(fw::App& app, std::string_view url_text);

// The busy reply of both starts.
fw::Json road_busy_reply();
// The started reply of both starts.
fw::Json road_started_reply(std::uint64_t road);

// What a walker reads at the beginning of a step.
struct StepStart {
  std::uint64_t page_seq = 0;  // only page reports counted after this answer the step
  std::uint64_t stamp = 0;     // downloads asked for under this stamp answer the step
};

// Begins a step of road `road`: names it, clears the download fields when
// `clear_downloads`, and opens a fresh download stamp. None when the state
// belongs to another road (the walker then stops without a trace).
std::optional<StepStart> begin_step(fw::App& app, std::uint64_t road, std::string_view name,
                                    bool clear_downloads);
// Names a step that does not wait on the companion; false for another road.
bool name_step(fw::App& app, std::uint64_t road, std::string_view name);
// Closes the download stamp of a step: later downloads of it answer nothing.
void close_stamp(fw::App& app, std::uint64_t stamp);
// Ends road `road` with its outcome; false (nothing stored) for another road.
bool finish_road(fw::App& app, std::uint64_t road, fw::Json outcome);
// Resets a road whose walk could not start: refused, with the reason.
void refuse_unstarted_road(fw::App& app, std::uint64_t road, const std::string& why);

}  // namespace documents
