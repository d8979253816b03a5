#pragma once
// The application context: what the shell is built with. Made once at
// start-up, on a thread of its own, then read-only.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "context/config.h"
#include "context/generated.h"
#include "framework/acl.h"
#include "framework/assets.h"
#include "framework/result.h"

namespace context {

// The default window icon: 32 x 32 RGBA pixels, decoded from the first PNG of
// the icon list when the executable was built; the bytes stay in place.
struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string_view rgba;
};

struct AppContext {
  Config config;
  PackageInfo package;
  std::shared_ptr<const fw::GrantTable> grants;
  std::shared_ptr<const fw::Assets> assets;
  Icon default_icon;
  // CSP source expressions of the local scripts; no policy uses them while
  // the configuration sets none.
  std::span<const generated::ScriptHash> script_hashes;
};

// Checks the version, installs the grants and takes the embedded pages. Its
// only failures are a version that does not parse and a pattern or label
// that does not compile; either one stops start-up.
fw::Result<AppContext> build_context(std::span<const fw::EmbeddedFile> pages);

}  // namespace context
