// The application context as built at start-up: identity, package, update
// settings, icon, embedded pages and the host table.

#include "context/context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <set>
#include <string>

#include "context/hosts.h"
#include "zav_ui_files.h"

namespace context {
namespace {

// Decodes one unbroken run of Base64 and returns an empty string when it is malformed, so callers
// check the result before reading it. "QUI=" decodes to three bytes, of which the last is padding,
// and the result is "AB".
std::string base64_decode(const std::string& in) {
  // Four input characters make at most three bytes, so a buffer as long as the input is always
  // large enough.
  std::string out(in.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  if (n < 0) return {};
  // DecodeBlock counts the padding as zero bytes.
  size_t pad = in.ends_with("==") ? 2 : in.ends_with("=") ? 1 : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Each test gets a freshly built context, here with the real embedded pages, because the asset and
// script-hash tests read their bytes.
class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = build_context(zav_ui_files());
    ASSERT_TRUE(c) << c.error();
    // The context is moved out of the result, so the fixture owns it for the length of the test.
    ctx_ = std::move(c).value();
  }
  AppContext ctx_;
};

TEST_F(ContextTest, IdentityAndPackage) {
  EXPECT_EQ(ctx_.config.product_name, "Zav Helmora Staging");
  EXPECT_EQ(ctx_.config.identifier, "com.orvanel.helmora.desktop.staging");
  EXPECT_EQ(ctx_.config.version, "0.1.89-11");
  EXPECT_EQ(ctx_.package.name, ctx_.config.product_name);
  EXPECT_EQ(ctx_.package.package_name, "zav-desktop");
  EXPECT_EQ(ctx_.package.authors, "");
  EXPECT_EQ(ctx_.package.description.size(), 101u);
  EXPECT_EQ(ctx_.package.version.to_string(), "0.1.89-11");

  auto release = parse_semver("0.1.89");
  auto older = parse_semver("0.1.88");
  ASSERT_TRUE(release && older);
  // In semantic versioning a pre-release ranks below the release it leads to but above earlier
  // releases: 0.1.88 < 0.1.89-11 < 0.1.89.
  EXPECT_TRUE(std::is_lt(compare_precedence(ctx_.package.version, *release)));
  EXPECT_TRUE(std::is_gt(compare_precedence(ctx_.package.version, *older)));
}

TEST_F(ContextTest, PageSecurityAndCapabilityList) {
  EXPECT_TRUE(ctx_.config.security.page_api);
  EXPECT_FALSE(ctx_.config.security.csp);
  EXPECT_FALSE(ctx_.config.security.dev_csp);
  EXPECT_FALSE(ctx_.config.build.dev_url);
  std::vector<std::string> ids;
  for (const auto& c : ctx_.config.capabilities) ids.push_back(c.identifier);
  // The configured list and the compiled capabilities are the same five.
  std::vector<std::string> compiled;
  for (const auto& c : generated::capabilities()) compiled.emplace_back(c.identifier);
  // Comparing vectors makes order and repeats count. The grant table tests rely on this identifier
  // order when they walk a command's entries in blocks.
  EXPECT_EQ(ids, compiled);
  EXPECT_EQ(ids, (std::vector<std::string>{"carrier-remote", "cockpit-remote", "default",
                                           "fgread2-docroad", "zavlogin1-signin"}));
}

TEST_F(ContextTest, UpdateSettings) {
  ASSERT_EQ(ctx_.config.updater.endpoints.size(), 1u);
  const std::string& endpoint = ctx_.config.updater.endpoints[0];
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/latest.json")) << endpoint;
  // An opening brace would mean a placeholder to be filled in, and the endpoint must be a fixed
  // address.
  EXPECT_EQ(endpoint.find('{'), std::string::npos);
  std::string rest = endpoint.substr(8);
  EXPECT_EQ(rest.substr(rest.find('/')), "/latest.json");

  // The key is the Base64 of a minisign public-key file: a comment line, then
  // the key line ("Ed" and the 8-byte key id and the 32-byte key, in Base64).
  const std::string& key = ctx_.config.updater.pubkey;
  EXPECT_EQ(key.size(), 152u);
  std::string file = base64_decode(key);
  ASSERT_FALSE(file.empty());
  auto nl = file.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
  std::string line2 = file.substr(nl + 1);
  ASSERT_TRUE(line2.ends_with("\n"));
  // The newline is not part of the Base64 text. The assertion above also guarantees that there is
  // a character to remove.
  line2.pop_back();
  std::string raw = base64_decode(line2);
  // The parts add up to 2 + 8 + 32 = 42 bytes, which is 56 Base64 characters with no padding.
  ASSERT_EQ(raw.size(), 42u);
  EXPECT_EQ(raw.substr(0, 2), "Ed");
}

// Four bytes for each of 32 x 32 pixels make 4096. Alpha is the fourth byte of a pixel, so the
// loop starts at 3 and steps by 4. The cast is needed because a signed char holding 0xFF would
// compare as -1, not 255.
TEST_F(ContextTest, WindowIconIsOpaqueRgbaPixels) {
  EXPECT_EQ(ctx_.default_icon.width, 32u);
  EXPECT_EQ(ctx_.default_icon.height, 32u);
  ASSERT_EQ(ctx_.default_icon.rgba.size(), 4096u);
  for (size_t i = 3; i < ctx_.default_icon.rgba.size(); i += 4)
    ASSERT_EQ(static_cast<unsigned char>(ctx_.default_icon.rgba[i]), 255u) << "pixel " << i / 4;
  EXPECT_EQ(ctx_.config.bundle.icons.front(), "icons/staging/32x32.png");
  EXPECT_EQ(ctx_.config.bundle.icons.size(), 5u);
}

TEST_F(ContextTest, EmbeddedPagesAndTheLoaderHash) {
  ASSERT_TRUE(ctx_.assets);
  for (const char* path : {"/connecting.html", "/media/zav-loader.js", "/media/zav-loader.css",
                           "/media/zav-helmora-mark.png"}) {
    SCOPED_TRACE(path);
    auto a = ctx_.assets->find(path);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->data.empty());
  }
  // Assets are looked up both with and without a leading slash in this test, and both forms must
  // find the page.
  EXPECT_EQ(ctx_.assets->find("/connecting.html")->mime, "text/html; charset=utf-8");
  // No content security policy anywhere in the page.
  auto page = ctx_.assets->find("connecting.html")->data;
  EXPECT_EQ(page.find("Content-Security-Policy"), std::string_view::npos);

  auto mark = ctx_.assets->find("media/zav-helmora-mark.png")->data;
  // The header checks below read up to index 25, so the length has to be established first.
  ASSERT_GT(mark.size(), 26u);
  // PNG stores its numbers with the high byte first. Width is at 16 and height at 20, after the
  // 8-byte signature and the header chunk's length and type. The width bytes 00 00 02 F8 give 2 *
  // 256 + 248 = 760. Going through uint8_t stops bytes above 0x7F from being sign-extended.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(mark[at])) << 24) | (uint32_t(uint8_t(mark[at + 1])) << 16) |
           (uint32_t(uint8_t(mark[at + 2])) << 8) | uint32_t(uint8_t(mark[at + 3]));
  };
  EXPECT_EQ(be32(16), 760u);
  EXPECT_EQ(be32(20), 398u);
  EXPECT_EQ(uint8_t(mark[25]), 6u);  // RGBA

  // The hash was taken at build time; it must describe the embedded bytes.
  ASSERT_EQ(ctx_.script_hashes.size(), 1u);
  EXPECT_EQ(ctx_.script_hashes[0].path, "media/zav-loader.js");
  auto js = ctx_.assets->find("media/zav-loader.js")->data;
  unsigned char digest[32];
  unsigned int len = 0;
  ASSERT_EQ(EVP_Digest(js.data(), js.size(), digest, &len, EVP_sha256(), nullptr), 1);
  // Thirty-two bytes encode to 44 characters, and EVP_EncodeBlock also writes a terminating zero,
  // hence 45 and the resize afterwards.
  std::string b64(45, '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, 32);
  b64.resize(44);
  EXPECT_EQ(ctx_.script_hashes[0].source, "'sha256-" + b64 + "'");
  // The opening quote and "sha256-" take 8 characters, the hash 44 and the closing quote 1, which
  // makes 53.
  EXPECT_EQ(ctx_.script_hashes[0].source.size(), 53u);
}

TEST(HostTable, HoldsEveryKindOnceWithItsShape) {
  struct Want {
    std::string_view kind;
    HostShape shape;
  };
  const Want wants[] = {
      {host_kind::kNationalLifePortalDomain, HostShape::Domain},
      {host_kind::kNationalLifeGroupDomain, HostShape::Domain},
      {host_kind::kIdentityProviderDomain, HostShape::Domain},
      {host_kind::kEappVendorDomain, HostShape::Domain},
      {host_kind::kMooDomain, HostShape::Domain},
      {host_kind::kMooSigninHost, HostShape::Host},
      {host_kind::kFgDomain, HostShape::Domain},
      {host_kind::kFgSigninHost, HostShape::Host},
      {host_kind::kFgSalesPortalHost, HostShape::Host},
      {host_kind::kAmerAgentDomain, HostShape::Domain},
      {host_kind::kAmerSigninHost, HostShape::Host},
      {host_kind::kFirelightDomain, HostShape::Domain},
      {host_kind::kEappFormsHost, HostShape::Host},
      {host_kind::kWinflexDomain, HostShape::Domain},
      {host_kind::kIbDomain, HostShape::Domain},
      {host_kind::kCockpitOrigin, HostShape::Origin},
      {host_kind::kOnboardingOrigin, HostShape::Origin},
  };
  // Equal sizes, together with finding each distinct wanted kind below, mean that no kind is
  // missing, repeated or extra.
  ASSERT_EQ(host_table().size(), std::size(wants));
  std::set<std::string_view> values;
  for (const auto& w : wants) {
    SCOPED_TRACE(w.kind);
    auto it = std::find_if(host_table().begin(), host_table().end(),
                           [&](const HostEntry& h) { return h.kind == w.kind; });
    ASSERT_NE(it, host_table().end());
    EXPECT_EQ(it->shape, w.shape);
    // insert() reports false for a value already seen, so two kinds sharing one host fail here.
    EXPECT_TRUE(values.insert(it->value).second) << "shared value " << it->value;
    if (w.shape == HostShape::Host) {
      // A single host names the kind of its enclosing domain in within. The dot in the comparison
      // makes it a true subdomain and not merely a name with the same ending.
      auto domain = host_value(it->within);
      ASSERT_TRUE(domain);
      EXPECT_TRUE(it->value.ends_with("." + std::string(*domain)));
    }
    // Placeholders that can never resolve to anybody's real host.
    EXPECT_TRUE(it->value.ends_with(".test")) << it->value;
  }
  EXPECT_EQ(default_cockpit_url(), host_value(host_kind::kCockpitOrigin).value());
  // Callers append paths such as "/login" or a port to these origins, so a trailing slash would
  // break the result.
  EXPECT_FALSE(default_cockpit_url().ends_with("/"));
  EXPECT_FALSE(host_value("no_such_kind"));
}

}  // namespace
}  // namespace context
