// The bounded form of an address the shell only keeps, compares and logs:
// short addresses stay whole; a page-sized one becomes a short text that
// still tells two addresses apart.
#include "framework/url.h"

#include <gtest/gtest.h>

#include <string>

namespace fw {
namespace {

constexpr std::size_t kPageSized = 33'554'469;

std::string data_address(char differs_at_end) {
  std::string a = "data:application/octet-stream;base64,";
  a.resize(kPageSized - 1, 'A');
  a.push_back(differs_at_end);
  return a;
}

TEST(BoundedAddress, ShortAddressesStayWholeAndLongOnesKeepTheirHeadLengthAndDigest) {
  struct Case {
    const char* what;
    std::string address;
    bool whole;
  };
  const std::string at_bound = "https://carrier.test/q?" + std::string(kKeptAddressBytes - 23, 'x');
  const Case cases[] = {
      {"empty", "", true},
      {"a web address", "https://carrier.test/dl/quote.pdf?id=7", true},
      {"at the bound", at_bound, true},
      {"one past it", at_bound + "x", false},
      {"a page-sized data: address", data_address('B'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string kept = bounded_address(c.address);
    if (c.whole) {
      EXPECT_EQ(kept, c.address);
      continue;
    }
    EXPECT_LT(kept.size(), kAddressHeadBytes + 100);
    EXPECT_EQ(kept.substr(0, kAddressHeadBytes), c.address.substr(0, kAddressHeadBytes));
    EXPECT_NE(kept.find("(" + std::to_string(c.address.size()) + " bytes, sha256 "),
              std::string::npos)
        << kept;
  }
}

TEST(BoundedAddress, TwoPageSizedAddressesStayApartAndOneIsAlwaysTheSame) {
  const std::string b = data_address('B'), c = data_address('C');
  EXPECT_NE(bounded_address(b), bounded_address(c)) << "they differ only in their last byte";
  EXPECT_EQ(bounded_address(b), bounded_address(std::string(b)));
}

TEST(BoundedAddress, TheHeadIsNeverCutInsideACharacter) {
  // "é" is two bytes; one starts right at the head's end.
  std::string a(kAddressHeadBytes - 1, 'a');
  for (std::size_t i = 0; i < kKeptAddressBytes; ++i) a += "\xC3\xA9";
  const std::string kept = bounded_address(a);
  EXPECT_EQ(kept.substr(0, kAddressHeadBytes - 1), std::string(kAddressHeadBytes - 1, 'a'));
  EXPECT_EQ(kept.substr(kAddressHeadBytes - 1, 3), "...") << kept;
}

}  // namespace
}  // namespace fw
