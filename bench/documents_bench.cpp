// The PDF tests on a 30 MiB document against a plain read of the same file,
// in one run: the tests read the file and judge it (signature, page count,
// content), the baseline only reads it. The ratio of the two is printed at
// the end. A second pair does the same for a small document whose pages lie
// in compressed object streams, where the page tree is read.

#include "documents/pdf_tests.h"

#include "report.h"

#include <benchmark/benchmark.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

fs::path folder() {
  static const fs::path dir = [] {
    char tmpl[] = "/tmp/zav-bench-pdf-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    return fs::path(made ? made : "/tmp/zav-bench-pdf");
  }();
  return dir;
}

// A 30 MiB PDF of 300 pages, its page objects spread through image data.
const fs::path& big_file() {
  static const fs::path path = [] {
    fs::path p = folder() / "big.pdf";
    std::string doc = "%PDF-1.4\n1 0 obj << /Type /Pages /Count 300 >> endobj\n";
    const std::size_t target = documents::kImportLimit - 64;
    const std::size_t chunk = target / 300;
    for (int i = 0; i < 300 && doc.size() < target; ++i) {
      doc +=
          "<< /Type /Page /Resources << /XObject << /Im1 << /Subtype /Image >> >> >> >>\nstream\n";
      doc.append(chunk - 120, static_cast<char>('A' + i % 26));
      doc += "\nendstream\n";
    }
    doc += "/Font\n%%EOF\n";
    std::ofstream(p, std::ios::binary) << doc;
    return p;
  }();
  return path;
}

// A small document written with object streams (no markers in its bytes).
const fs::path& packed_file() {
  static const fs::path path = [] {
    QPDF pdf;
    pdf.emptyPDF();
    for (int i = 0; i < 20; ++i) {
      QPDFObjectHandle page = pdf.makeIndirectObject(
          QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << "
                                  "/F1 << /Type /Font /Subtype /Type1 "
                                  "/BaseFont /Helvetica >> >> >> >>"));
      page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf, "BT /F1 12 Tf (x) Tj ET"));
      pdf.addPage(page, false);
    }
    fs::path p = folder() / "packed.pdf";
    QPDFWriter w(pdf, p.c_str());
    w.setObjectStreamMode(qpdf_o_generate);
    w.write();
    return p;
  }();
  return path;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void BM_PlainRead(benchmark::State& state, const fs::path& (*file)()) {
  for (auto _ : state) {
    std::string doc = read_all(file());
    benchmark::DoNotOptimize(doc.data());
  }
}

void BM_PdfTests(benchmark::State& state, const fs::path& (*file)()) {
  std::uint64_t pages = 0;
  for (auto _ : state) {
    std::string doc = read_all(file());
    const bool pdf = documents::is_pdf(doc);
    pages = documents::pdf_page_count(doc);
    const bool content = documents::pdf_has_content(doc);
    benchmark::DoNotOptimize(pdf);
    benchmark::DoNotOptimize(content);
  }
  state.counters["pages"] = static_cast<double>(pages);
}

BENCHMARK_CAPTURE(BM_PlainRead, big, big_file)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PdfTests, big, big_file)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainRead, object_streams, packed_file)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PdfTests, object_streams, packed_file)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bench::Collect c;
  bench::run_all(argc, argv, c);
  for (const char* which : {"big", "object_streams"}) {
    const double base = c.ns("BM_PlainRead/" + std::string(which));
    if (base > 0)
      bench::row(std::string("PDF tests, ") + which + " (vs plain read)",
                 c.ns("BM_PdfTests/" + std::string(which)) / 1e3, base / 1e3, "us", "-",
                 bench::Holds::none);
  }
  std::error_code ec;
  fs::remove_all(folder(), ec);
  return 0;
}
