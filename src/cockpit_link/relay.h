#pragma once
// The plain read relay of the fill scripts: one GET through curl, no cookie,
// no retry, the status not reported.

#include "framework/result.h"

#include <chrono>
#include <string>

namespace cockpit_link {

inline constexpr std::chrono::seconds kRelayLimit{5};

// The answer text (any status), or an error text (curl missing, an answer
// larger than the shell accepts, an answer that is not UTF-8). A transfer
// that the time limit ends is no failure: what came before it is the answer,
// the empty text when nothing came.
fw::Result<std::string> server_get_curl(const std::string& address,
                                        const std::string& program = "curl",
                                        std::chrono::seconds limit = kRelayLimit);

}  // namespace cockpit_link
