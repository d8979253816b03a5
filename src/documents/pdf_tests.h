#pragma once
// Quick tests that judge a document held in memory before it may go to the
// server's shelf: is it a PDF, how many pages, does it show anything.

#include <cstdint>
#include <string_view>

namespace documents {

// The largest document a road or an import reads (30 MiB).
inline constexpr std::uint64_t kImportLimit = 31'457'280;

// At least five bytes, the first five "%PDF-".
bool is_pdf(std::string_view bytes);

// The last "%%EOF" marker stands at the end, white space after it allowed:
// a transfer cut short ends anywhere else.
bool pdf_ends_with_eof(std::string_view bytes);

// Page objects counted by their markers ("/Type /Page", "/Type/Page") less the
// page-tree nodes ("/Type /Pages", "/Type/Pages"), never below 0. A PDF whose
// markers count no page (its page objects lie inside compressed object
// streams, as PDF 1.5+ writers store them) is counted from its page tree.
std::uint64_t pdf_page_count(std::string_view bytes);

// True when "/Font", "/Subtype /Image" or "/Subtype/Image" stands in the
// bytes; else, for a PDF whose objects are compressed, when one of its pages
// uses a font or draws an image.
bool pdf_has_content(std::string_view bytes);

// The two tests by markers alone, without the page-tree reading.
std::uint64_t pdf_marker_page_count(std::string_view bytes);
bool pdf_marker_content(std::string_view bytes);

}  // namespace documents
