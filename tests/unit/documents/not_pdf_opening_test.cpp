// The opening of a download that is no PDF, as the road reports it: the
// first 120 bytes read as UTF-8 with bad bytes replaced, 80 characters kept.
#include "documents/road_wait.h"

#include <gtest/gtest.h>

#include <string>

namespace documents {
namespace {

TEST(NotPdfOpening, First80CharactersOfThe120BytesRepaired) {
  const std::string r = "\xEF\xBF\xBD";
  const std::string e_acute = "\xC3\xA9";
  std::string two_byte;
  for (int i = 0; i < 100; ++i) two_byte += e_acute;
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += e_acute;
  const struct {
    const char* what;
    std::string contents;
    std::string opening;
  } rows[] = {
      {"plain ASCII page", std::string(3000, 'a'), std::string(80, 'a')},
      {"two-byte characters", two_byte, sixty},
      {"a bad byte", "<html>\xFF</html>", "<html>" + r + "</html>"},
      {"cut inside a character at byte 120", std::string(39, 'b') + sixty.substr(0, 82),
       std::string(39, 'b') + sixty.substr(0, 80) + r},
      {"short", "oops", "oops"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(not_pdf_opening(row.contents), row.opening);
  }
}

}  // namespace
}  // namespace documents
