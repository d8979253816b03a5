// The quick tests a document passes before it may go to the server's shelf.
#include "documents/pdf_tests.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::text(data, size);
  (void)documents::is_pdf(bytes);
  (void)documents::pdf_ends_with_eof(bytes);
  (void)documents::pdf_page_count(bytes);
  (void)documents::pdf_has_content(bytes);
  return 0;
}
