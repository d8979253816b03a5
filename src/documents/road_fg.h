#pragma once
// The F&G document road: its address check, its start and its walk through
// the companion (download, regenerate through the overlay's shell page,
// download again), and the sentence told when no step brought a PDF.

#include "documents/road_env.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace documents {

// The parsed address, or the refusal sentence.
fw::Result<std::string> fgread2_url_check(std::string_view address,
                                          const std::optional<std::string>& extra_host,
                                          bool download_rule);

// "the app's own navigation was refused too: " and "{step} ({answer})" per
// story entry, joined by "; ".
std::string fgread2_story_words(const fw::Json& story);

// Serves "zav-fg-docroad" (the sender already checked).
fw::Json fgread2_start(const std::shared_ptr<fw::App>& app, const fw::Json& msg, RoadEnv env);

// The walk of one road, to its end, on the calling thread.
void fgread2_run(fw::App& app, const RoadEnv& env, const std::string& download,
                 const std::optional<std::string>& shell, const fw::Json& meta, std::uint64_t road);

}  // namespace documents
