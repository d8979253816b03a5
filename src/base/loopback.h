#pragma once
// This machine's own hosts and the local fill-test mode, in which plain-http
// pages on them stand in for the carriers' https pages.

#include <string_view>

namespace base {

// "localhost", "127.0.0.1" or the IPv6 loopback address, written "::1" or
// "[::1]", ASCII case ignored. A host only: with a port, a trailing dot or
// any other name it is not loopback, since the name service then decides.
bool is_loopback_host(std::string_view host);

// ZAV_FILL_TEST_URL set and not blank once white space is trimmed.
bool fill_test_mode();

// Whether a page may stand for a carrier's own page by its scheme and host:
// https, or plain http on a loopback host in the fill-test mode.
bool https_or_test_loopback(std::string_view scheme, std::string_view host);
// The same for an address, read with the one address reader; false for
// text that is no absolute address with a host.
bool https_or_test_loopback(std::string_view address);

}  // namespace base
