// Where the cockpit server is, and whether it answers.
#include "base/address.h"
#include "base/curl_request.h"
#include "cockpit_link/services.h"
#include "context/hosts.h"

#include <cstdint>

namespace cockpit_link {

std::string cockpit_url() { return context::cockpit_url(); }

std::string cockpit_host() { return base::url_host(cockpit_url()).value_or("localhost"); }

bool server_answers(const std::string& address) {
  const base::CurlRequest request{.url = address, .max_time = std::chrono::seconds(2)};
  auto config = base::curl_config(request);
  if (!config) return false;
  // curl's own limit is 2 s; the backstop only catches a curl that hangs.
  auto run =
      base::run_curl(request, std::move(*config),
                     {.max_body = std::uint64_t{64} * 1024, .backstop = std::chrono::seconds(4)});
  // Any answer counts, however large: curl exits 0 for every status.
  return run && !run->timed_out && (run->exit_code == 0 || run->over_cap);
}

}  // namespace cockpit_link
