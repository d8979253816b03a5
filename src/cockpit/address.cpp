/*
 * Looks up the cockpit's address and host, and probes a server by running curl.
 */
#include "cockpit/address.h"

#include "base/address.h"
#include "context/hosts.h"
#include "framework/env.h"
#include "framework/process.h"


namespace cockpit {

std::string cockpit_url() { return context::cockpit_url(); }

std::string cockpit_host() { return base::url_host(cockpit_url()).value_or("localhost"); }

bool server_answers(const std::string& address) {
  fw::ProcessOptions opts;
  opts.timeout = std::chrono::milliseconds(4000);  // curl's own limit is 2 s
  auto r = fw::run_process({"curl", "-s", "--max-time", "2", address}, opts);
  // Without curl's --fail option a 404 or 500 still exits with 0, so an error page counts as an
  // answer.
  return r && !r->timed_out && r->exit_code == 0;
}

}  // namespace cockpit
