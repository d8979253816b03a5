#pragma once
// Internal to the documents: what the document roads, the downloads and the
// shots keep for one application, owned by it and made on first use.

#include "base/guarded.h"
#include "documents/road_state.h"
#include "documents/signed_copy.h"
#include "framework/platform.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace documents {

// A download of the companion, from its request to the step's end.
struct Tracked {
  std::uint64_t stamp = 0;
  std::filesystem::path path;
  std::function<void()> cancel;
  bool finished = false;
};

// Where a dock tab's download goes, chosen at its request, and the label of
// the tab that asked.
struct DockDownload {
  std::string tab;
  std::string path;
};

// How the companion's last top-level load went (main thread writes it).
struct LastLoad {
  std::string url;
  bool finished = false;
  bool failed = false;
  int status = 0;
};

struct State {
  State() = default;
  // Hands parked_cancellers on to the process's end (companion.cpp).
  ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The document-road state (road_state.h). A leaf lock.
  base::Guarded<FgRoadState> FGREAD2;
  // The label of the last status screenshot started. A leaf lock.
  base::Guarded<std::string> LAST_STATUS_SHOT;
  // The data of the last "import-peek" record, as compact JSON. A leaf lock.
  base::Guarded<std::string> LAST_PEEK;
  // Download address -> where it goes. Taken at the download's end, or
  // dropped when its tab closes first: a closed view is told no end.
  base::Guarded<std::map<std::string, DockDownload>> DL_DEST;
  // Numbers the generated screenshot names of this application, from 1.
  std::atomic<std::uint32_t> SHOT_SEQ{1};
  // See signed_copy.h. A leaf lock.
  base::Guarded<SignedExpect> SIGNED_EXPECT;
  // Main-thread table of the companion's downloads, by the backend's id.
  base::Guarded<std::map<std::uint64_t, Tracked>> COMPANION_DOWNLOADS;
  // Cancellers of downloads retired after the loop ended.
  base::Guarded<std::vector<std::function<void()>>> parked_cancellers;
  base::Guarded<LastLoad> COMPANION_LOAD;
};

inline State& state(fw::App& app) { return app.part<State>(); }

}  // namespace documents
