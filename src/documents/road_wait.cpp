/*
 * Polls the shared road state for a walker's step and turns what it finds into one typed answer.
 * Each pass copies the fields under the lock and does the file work on the copy after releasing
 * it. A finished download is read, deleted and sorted into PDF, empty or not PDF; failing that, a
 * newer page report or the passed limit ends the wait.
 */
#include "documents/road_wait.h"

#include "base/text.h"
#include "documents/pdf_tests.h"
#include "documents/road_state.h"
#include "documents/state.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace documents {

namespace fs = std::filesystem;

namespace {

constexpr fw::Clock::Ms kPoll{400};

struct Seen {
  bool dl_done = false;
  bool dl_ok = false;
  std::uint64_t dl_bytes = 0;
  std::optional<fs::path> dl_path;
  std::uint64_t page_seq = 0;
  fw::Json page;
};

// The file whole, or none; a file over the import limit is not read at all.
struct FileRead {
  std::optional<std::string> contents;
  bool over_limit = false;
};

FileRead read_capped(const fs::path& p) {
  std::error_code ec;
  const auto size = fs::file_size(p, ec);
  if (ec) return {};
  if (size > kImportLimit) return {std::nullopt, true};
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file can grow between the size query and the read, so the limit is tested again on the
  // bytes actually held.
  if (data.size() > kImportLimit) return {std::nullopt, true};
  return {std::move(data), false};
}

}  // namespace

std::string not_pdf_opening(const std::string& contents) {
  // Cutting at 120 bytes can split a character, so the lossy conversion runs before characters are
  // counted.
  return fgread2_scrub(
      base::first_chars(base::utf8_lossy(std::string_view(contents).substr(0, 120)), 80));
}

StepAnswer fgread2_wait(fw::App& app, std::uint64_t limit_ms, std::uint64_t page_seq_start,
                        const fw::Clock& clock) {
  const std::int64_t start = clock.steady_ms();
  for (;;) {
    // Asked to stop (the shell is closing): nothing more will answer.
    if (!clock.sleep_for(kPoll)) return FgStepAnswer::Timeout{};
    Seen seen;
    {
      auto s = state(app).FGREAD2.lock();
      seen = Seen{s->dl_done, s->dl_ok, s->dl_bytes, s->dl_path, s->page_seq, s->page};
    }
    if (seen.dl_done) {
      FileRead file;
      if (seen.dl_path) {
        file = read_capped(*seen.dl_path);
        std::error_code ec;
        // The file goes whatever the verdict, even after a failed or oversized download; a removal
        // error is ignored.
        fs::remove(*seen.dl_path, ec);
      }
      if (!seen.dl_ok) return FgStepAnswer::NotPdf{seen.dl_bytes, "the download itself failed"};
      if (file.over_limit)
        return FgStepAnswer::NotPdf{seen.dl_bytes,
                                    "the download is larger than the 31457280-byte limit"};
      // A missing path or an unreadable file also counts as empty here.
      if (!file.contents || file.contents->empty()) return FgStepAnswer::Empty{};
      if (is_pdf(*file.contents))
        return FgStepAnswer::Pdf{seen.dl_bytes, std::move(*file.contents)};
      return FgStepAnswer::NotPdf{seen.dl_bytes, not_pdf_opening(*file.contents)};
    }
    if (seen.page_seq > page_seq_start) return FgStepAnswer::Page{std::move(seen.page)};
    const std::int64_t elapsed = clock.steady_ms() - start;
    // The sign is tested before the cast, which would turn a negative value huge. With a limit of
    // 1000 ms, the polls near 400 and 800 go on and the one near 1200 times out.
    if (elapsed > 0 && static_cast<std::uint64_t>(elapsed) > limit_ms)
      return FgStepAnswer::Timeout{};
  }
}

}  // namespace documents
