// The config curl reads with -K: the address, then one header per line
// ("name: value"). Whatever it accepts must stay one option per line.
#include "cockpit/curl_config.h"
#include "fuzz.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [url, rest] = fuzz::first_line(fuzz::text(data, size));
  cockpit::Headers headers;
  while (!rest.empty()) {
    auto [line, next] = fuzz::first_line(rest);
    rest = next;
    auto colon = line.find(':');
    if (colon == std::string_view::npos)
      headers.emplace_back(std::string(line), "");
    else
      headers.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  auto config = cockpit::curl_config(url, headers);
  if (!config) return 0;
  if (std::count(config->begin(), config->end(), '\n') !=
      static_cast<std::ptrdiff_t>(headers.size() + 1))
    std::abort();
  return 0;
}
