#include "documents/road_wait.h"

#include "documents/pdf_tests.h"
#include "documents/road_state.h"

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
  if (data.size() > kImportLimit) return {std::nullopt, true};
  return {std::move(data), false};
}

// One UTF-8 scalar from `s` at `i`, or none for a broken sequence (then one
// byte is replaced).
std::size_t scalar_length(const std::string& s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  unsigned min = 0;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) n = 2, min = 0x80;
  else if (b >= 0xE0 && b <= 0xEF) n = 3, min = 0x800;
  else if (b >= 0xF0 && b <= 0xF4) n = 4, min = 0x10000;
  else return 0;
  if (i + n > s.size()) return 0;
  unsigned cp = b & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string not_pdf_opening(const std::string& contents) {
  const std::string head = contents.substr(0, 120);
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < head.size() && chars < 80; ++chars) {
    const std::size_t n = scalar_length(head, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // A broken sequence is replaced as a whole up to the next lead byte.
      ++i;
      while (i < head.size() && (static_cast<unsigned char>(head[i]) & 0xC0) == 0x80) ++i;
    } else {
      out.append(head, i, n);
      i += n;
    }
  }
  return fgread2_scrub(out);
}

StepAnswer fgread2_wait(std::uint64_t limit_ms, std::uint64_t page_seq_start, const fw::Clock& clock) {
  const std::int64_t start = clock.steady_ms();
  for (;;) {
    // Asked to stop (the shell is closing): nothing more will answer.
    if (!clock.sleep_for(kPoll)) return FgStepAnswer::Timeout{};
    Seen seen;
    {
      auto s = FGREAD2.lock();
      seen = Seen{s->dl_done, s->dl_ok, s->dl_bytes, s->dl_path, s->page_seq, s->page};
    }
    if (seen.dl_done) {
      FileRead file;
      if (seen.dl_path) {
        file = read_capped(*seen.dl_path);
        std::error_code ec;
        fs::remove(*seen.dl_path, ec);
      }
      if (!seen.dl_ok) return FgStepAnswer::NotPdf{seen.dl_bytes, "the download itself failed"};
      if (file.over_limit)
        return FgStepAnswer::NotPdf{seen.dl_bytes, "the download is larger than the 31457280-byte limit"};
      if (!file.contents || file.contents->empty()) return FgStepAnswer::Empty{};
      if (is_pdf(*file.contents)) return FgStepAnswer::Pdf{seen.dl_bytes, std::move(*file.contents)};
      return FgStepAnswer::NotPdf{seen.dl_bytes, not_pdf_opening(*file.contents)};
    }
    if (seen.page_seq > page_seq_start) return FgStepAnswer::Page{std::move(seen.page)};
    const std::int64_t elapsed = clock.steady_ms() - start;
    if (elapsed > 0 && static_cast<std::uint64_t>(elapsed) > limit_ms) return FgStepAnswer::Timeout{};
  }
}

}  // namespace documents
