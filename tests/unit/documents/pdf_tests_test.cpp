/*
 * Checks two ways of judging a PDF held in memory: searching its raw bytes for markers, and
 * reading its page tree. The first finds nothing once a writer packs its objects into compressed
 * streams, so the page count and the content test have to work without markers too. Hand-written
 * strings pin down the marker rules, while qpdf builds real documents for the rest. plain_pdf
 * writes one with every marker in the open, and object_stream_pdf rewrites that output with the
 * markers hidden, so both forms hold the same pages.
 */
#include "documents/pdf_tests.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <string>

namespace documents {
namespace {

using namespace std::string_literals;

// The three expectations are independent: bytes without a signature can still have counted pages
// or content.
struct MarkerCase {
  const char* what;
  std::string bytes;
  bool pdf;
  std::uint64_t pages;
  bool content;
};

// The count is the page markers, with or without one blank, less the tree markers. A tree marker
// contains a page marker, so "/Type /Pages /Type /Page" gives 2 - 1 = 1. What follows the marker
// is not looked at, so "/PageX" counts as a page. The result does not go below zero.
TEST(PdfTests, MarkerTable) {
  const MarkerCase cases[] = {
      {"empty", "", false, 0, false},
      {"bare signature", "%PDF-", true, 0, false},
      {"almost a signature", "%PDF", false, 0, false},
      {"one tree, one page", "%PDF-1.4 /Type /Pages /Type /Page ", true, 1, false},
      {"both spellings, no tree", "/Type/Page/Type /Page", false, 2, false},
      {"only a tree", "%PDF-1.4 /Type /Pages", true, 0, false},
      {"two blanks are not a marker", "%PDF-1.4 /Type  /Page", true, 0, false},
      {"a line break is not a marker", "%PDF-1.4 /Type\n/Page", true, 0, false},
      {"page followed by another letter", "/Type /PageX /Type /Page\n", false, 2, false},
      {"tree taken back whatever follows", "/Type /Pagesxyz /Type /Page", false, 1, false},
      {"more trees than pages", "/Type /Pages /Type/Pages", false, 0, false},
      {"a font name", "%PDF-1.7 /FontDescriptor", true, 0, true},
      {"an image", "/Subtype /Image", false, 0, true},
      {"an image, no blank", "/Subtype/Image", false, 0, true},
      {"broken UTF-8 beside markers", "%PDF-1.4\xff\xfe/Type /Page\xc3(/Font\xe2", true, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(is_pdf(c.bytes), c.pdf);
    EXPECT_EQ(pdf_marker_page_count(c.bytes), c.pages);
    EXPECT_EQ(pdf_marker_content(c.bytes), c.content);
  }
}

// Line ends may follow the marker, other text may not; a download that broke off has no marker at
// its end.
TEST(PdfTests, EndOfFileMarker) {
  EXPECT_TRUE(pdf_ends_with_eof("%PDF-1.4 ... %%EOF"));
  EXPECT_TRUE(pdf_ends_with_eof("%PDF-1.4 ... %%EOF\r\n"));
  EXPECT_FALSE(pdf_ends_with_eof("%PDF-1.4 ... %%EOF trailing"));
  EXPECT_FALSE(pdf_ends_with_eof("%PDF-1.4 cut short in the mid"));
  EXPECT_FALSE(pdf_ends_with_eof(""));
}

// A small uncompressed PDF of `pages` pages, each with one text line, and
// whether its pages use a font.
std::string plain_pdf(int pages, bool text) {
  QPDF pdf;
  pdf.emptyPDF();
  for (int i = 0; i < pages; ++i) {
    // Made even when text is false, but then nothing refers to it. QPDFWriter writes only objects
    // that can be reached, so no font marker gets into the output.
    QPDFObjectHandle font = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    if (text) {
      QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
      fonts.replaceKey("/F1", font);
      resources.replaceKey("/Font", fonts);
    }
    // F1 has to match the key in the font dictionary above. Without text the page just strokes a
    // line, which needs no resource.
    QPDFObjectHandle contents = QPDFObjectHandle::newStream(
        &pdf, text ? "BT /F1 12 Tf 72 720 Td (Illustration) Tj ET" : "0 0 m 10 10 l S");
    QPDFObjectHandle page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
    page.replaceKey("/Resources", resources);
    page.replaceKey("/Contents", contents);
    // false appends the page at the end instead of putting it first.
    pdf.addPage(page, false);
  }
  QPDFWriter w(pdf);
  w.setOutputMemory();
  // Keeps the page and font dictionaries as readable text in the file.
  w.setObjectStreamMode(qpdf_o_disable);
  w.setCompressStreams(false);
  w.write();
  auto buf = w.getBufferSharedPointer();
  // Built with an explicit size because a PDF may hold zero bytes, and copied because buf ends
  // with the function.
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// The same document as a PDF 1.5+ writer stores it: every object that can
// be, the page objects and fonts among them, inside compressed object
// streams, so no marker stands in the bytes.
std::string object_stream_pdf(const std::string& plain) {
  QPDF pdf;
  // qpdf reads from this memory without copying it, so plain has to stay alive until the write is
  // done.
  pdf.processMemoryFile("plain", plain.data(), plain.size());
  QPDFWriter w(pdf);
  w.setOutputMemory();
  w.setObjectStreamMode(qpdf_o_generate);
  w.setCompressStreams(true);
  w.write();
  auto buf = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

TEST(PdfTests, PlainWriterIsCountedByItsMarkers) {
  const std::string doc = plain_pdf(3, true);
  EXPECT_TRUE(is_pdf(doc));
  EXPECT_TRUE(pdf_ends_with_eof(doc));
  // Three pages and one tree give four page markers less one tree marker.
  EXPECT_EQ(pdf_marker_page_count(doc), 3u);
  EXPECT_EQ(pdf_page_count(doc), 3u);
  EXPECT_TRUE(pdf_has_content(doc));
}

TEST(PdfTests, ObjectStreamsAreCountedFromThePageTree) {
  const std::string doc = object_stream_pdf(plain_pdf(4, true));
  ASSERT_TRUE(is_pdf(doc));
  // The markers alone see nothing: this is the document the road would
  // otherwise call a shell.
  EXPECT_EQ(pdf_marker_page_count(doc), 0u);
  EXPECT_FALSE(pdf_marker_content(doc));
  EXPECT_EQ(pdf_page_count(doc), 4u);
  EXPECT_TRUE(pdf_has_content(doc));
}

// The pages are found, but a stroked line is neither font nor image and does not count as content.
TEST(PdfTests, ObjectStreamPagesWithoutTextOrImageShowNothing) {
  const std::string doc = object_stream_pdf(plain_pdf(2, false));
  EXPECT_EQ(pdf_page_count(doc), 2u);
  EXPECT_FALSE(pdf_has_content(doc));
}

// A document that cannot be read is answered with zero pages and no content, not with an
// exception.
TEST(PdfTests, SignatureWithGarbageHasNoPages) {
  const std::string doc = "%PDF-1.7\n" + std::string(4096, 'x');
  EXPECT_EQ(pdf_page_count(doc), 0u);
  EXPECT_FALSE(pdf_has_content(doc));
}

}  // namespace
}  // namespace documents
