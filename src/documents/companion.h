#pragma once
// The document roads' hidden companion webview `carrier_fg:docroad`: its
// build, the navigate job the road threads post, its page reporter, its
// download handler and the hosts it may show.

#include "framework/platform.h"
#include "framework/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace documents {

inline constexpr const char* kCompanionLabel = "carrier_fg:docroad";
inline constexpr std::chrono::milliseconds kRoadJobWait{10'000};

// Runs `job` on the main thread and waits at most `wait` (10 s) for its
// answer ("the main thread did not answer" when none comes). Worker threads
// only.
fw::Status fgread2_on_main(fw::App& app, std::function<fw::Status()> job,
                           std::chrono::milliseconds wait = kRoadJobWait);

// Builds the companion beyond the window's right edge unless it exists.
// Main thread.
fw::Status fgread2_ensure_companion_on_main(fw::App& app);

// Points the companion at `address` (building it first when needed). Worker
// threads only; blocks at most 10 s.
fw::Status fgread2_navigate(fw::App& app, const std::string& address);

// Ends the downloads of a step: the stamp answers nothing any more, a
// download of it still under way is cancelled and every file it saved is
// deleted. Any thread; the cancel and deletes run on the main thread.
void retire_step_downloads(fw::App& app, std::uint64_t stamp);

// The companion's download handler: saves into the evidence folder's
// fgread2 folder and records the download under the open step's stamp; a
// download while no step waits is refused.
fw::DownloadHandler companion_on_download(fw::App& app);

// The page reporter the companion runs in its top frame.
std::string companion_reporter_script();

// Whether the companion may show `address`: about:blank, the F&G forms and
// e-application vendor hosts and the WinFlex hosts over https, and the hosts
// of the F&G and Mutual of Omaha home overrides.
bool companion_may_visit(std::string_view address);

}  // namespace documents
