#pragma once
// A road step's wait for what the companion brings: its own step's finished
// download, or a page report made after the step began, or the time limit.

#include "framework/clock.h"
#include "framework/json.h"
#include "framework/platform.h"

#include <cstdint>
#include <string>
#include <variant>

namespace documents {

namespace FgStepAnswer {
struct Pdf {
  std::uint64_t bytes = 0;
  std::string data;
};
struct Empty {};
struct NotPdf {
  std::uint64_t bytes = 0;
  std::string text;
};
struct Page {
  fw::Json page;
};
struct Timeout {};
}  // namespace FgStepAnswer

using StepAnswer = std::variant<FgStepAnswer::Pdf, FgStepAnswer::Empty, FgStepAnswer::NotPdf,
                                FgStepAnswer::Page, FgStepAnswer::Timeout>;

// Polls the road state every 400 ms (sleeping first) on `clock`'s monotonic
// time. A finished download wins over a page report seen in the same poll.
// A stop of the calling thread ends the wait at once as a time-out.
StepAnswer fgread2_wait(fw::App& app, std::uint64_t limit_ms, std::uint64_t page_seq_start,
                        const fw::Clock& clock);

// The opening of a file that is no PDF: its first 120 bytes as UTF-8 (broken
// sequences replaced), cut to 80 characters, scrubbed.
std::string not_pdf_opening(const std::string& contents);

}  // namespace documents
