#pragma once
// What a document road's walk reaches outside itself, gathered so a test can
// walk a road on a driven clock with a scripted companion and shelf.

#include "framework/clock.h"
#include "framework/json.h"
#include "framework/platform.h"
#include "framework/result.h"

#include <functional>
#include <optional>
#include <string>

namespace documents {

// What a direct fetch of the WinFlex document brought.
struct FetchAnswer {
  bool started = false;   // curl ran
  bool finished = false;  // curl ended the transfer itself (exit status 0)
  std::uint16_t http_code = 0;
  bool over_limit = false;          // the body on disk was larger than the import limit
  std::optional<std::string> body;  // none: the body file could not be read
};

struct RoadEnv {
  const fw::Clock* clock = &fw::real_clock();
  // Stores a PDF on the server's shelf; answers {ok, id, error}.
  std::function<fw::Json(const std::string& pdf, const fw::Json& meta)> post;
  // The Cookie header value for a lower-cased host, or none.
  std::function<std::optional<std::string>(const std::string& host)> cookie_header;
  // Fetches `url` with `cookie_header`; the config carries the cookie.
  std::function<fw::Result<FetchAnswer>(const std::string& url, const std::string& cookie_header)>
      fetch;
  // The companion's page rendered to a PDF, or an error text.
  std::function<fw::Result<std::string>()> capture;
};

// The real neighbours: the shelf post, the carrier cookie lookup, curl and
// WebKit's print of the companion.
RoadEnv default_road_env(const std::shared_ptr<fw::App>& app);

}  // namespace documents
