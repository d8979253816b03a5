// The config curl reads with -K: the address, then one header per line
// ("name: value"). Whatever it accepts must stay one option per line.
#include "base/curl_request.h"
#include "fuzz.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [url, rest] = fuzz::first_line(fuzz::text(data, size));
  base::CurlRequest request{.url = std::string(url)};
  while (!rest.empty()) {
    auto [line, next] = fuzz::first_line(rest);
    rest = next;
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
      request.headers.emplace_back(std::string(line), "");
    else
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(line.substr(colon + 1)));
  }
  auto config = base::curl_config(request);
  if (!config) return 0;
  if (std::count(config->begin(), config->end(), '\n') !=
      static_cast<std::ptrdiff_t>(request.headers.size() + 1))
    std::abort();
  return 0;
}
