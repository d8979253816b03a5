#include "documents/pdf_tests.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace documents {

namespace {

// Every marker is plain ASCII, and a UTF-8 decoder that replaces a broken
// sequence never swallows the ASCII byte after it, so a marker stands in the
// decoded text exactly where its bytes stand: searching the bytes answers the
// same without a decoded copy of a 30 MiB document.
std::uint64_t count(std::string_view hay, std::string_view needle) {
  std::uint64_t n = 0;
  const char* p = hay.data();
  const char* end = hay.data() + hay.size();
  while (static_cast<std::size_t>(end - p) >= needle.size()) {
    const void* hit = ::memmem(p, static_cast<std::size_t>(end - p), needle.data(), needle.size());
    if (!hit) break;
    ++n;
    p = static_cast<const char*>(hit) + needle.size();
  }
  return n;
}

bool contains(std::string_view hay, std::string_view needle) {
  return ::memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

std::optional<std::vector<QPDFPageObjectHelper>> pages_of(QPDF& pdf, std::string_view bytes) {
  try {
    pdf.setSuppressWarnings(true);
    pdf.processMemoryFile("document", bytes.data(), bytes.size());
    return QPDFPageDocumentHelper(pdf).getAllPages();
  } catch (...) {
    // A document qpdf cannot read has no page tree to count.
    return std::nullopt;
  }
}

bool page_shows_something(QPDFPageObjectHelper& page) {
  QPDFObjectHandle resources = page.getAttribute("/Resources", false);
  if (resources.isDictionary()) {
    QPDFObjectHandle fonts = resources.getKey("/Font");
    if (fonts.isDictionary() && !fonts.getKeys().empty()) return true;
  }
  bool found = false;
  page.forEachXObject(true, [&](QPDFObjectHandle& obj, QPDFObjectHandle&, const std::string&) {
    if (!obj.isStream()) return;
    QPDFObjectHandle sub = obj.getDict().getKey("/Subtype");
    if (sub.isNameAndEquals("/Image")) found = true;
    if (sub.isNameAndEquals("/Form")) {
      QPDFObjectHandle form_res = obj.getDict().getKey("/Resources");
      if (form_res.isDictionary() && form_res.getKey("/Font").isDictionary()) found = true;
    }
  });
  return found;
}

}  // namespace

bool is_pdf(std::string_view bytes) { return bytes.size() >= 5 && bytes.substr(0, 5) == "%PDF-"; }

bool pdf_ends_with_eof(std::string_view bytes) {
  std::size_t end = bytes.size();
  while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == '\r' || bytes[end - 1] == '\n' ||
                     bytes[end - 1] == '\t' || bytes[end - 1] == '\0' || bytes[end - 1] == '\f'))
    --end;
  return end >= 5 && bytes.substr(end - 5, 5) == "%%EOF";
}

std::uint64_t pdf_marker_page_count(std::string_view bytes) {
  const std::uint64_t pages = count(bytes, "/Type /Page") + count(bytes, "/Type/Page");
  const std::uint64_t trees = count(bytes, "/Type /Pages") + count(bytes, "/Type/Pages");
  return trees > pages ? 0 : pages - trees;
}

bool pdf_marker_content(std::string_view bytes) {
  return contains(bytes, "/Font") || contains(bytes, "/Subtype /Image") ||
         contains(bytes, "/Subtype/Image");
}

std::uint64_t pdf_page_count(std::string_view bytes) {
  const std::uint64_t by_markers = pdf_marker_page_count(bytes);
  if (by_markers > 0 || !is_pdf(bytes)) return by_markers;
  QPDF pdf;
  auto pages = pages_of(pdf, bytes);
  return pages ? pages->size() : 0;
}

bool pdf_has_content(std::string_view bytes) {
  if (pdf_marker_content(bytes)) return true;
  if (!is_pdf(bytes)) return false;
  QPDF pdf;
  auto pages = pages_of(pdf, bytes);
  if (!pages) return false;
  try {
    for (auto& page : *pages)
      if (page_shows_something(page)) return true;
  } catch (...) {
    // A broken resource tree shows nothing we can vouch for.
  }
  return false;
}

}  // namespace documents
