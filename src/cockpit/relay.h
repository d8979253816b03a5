#pragma once
// The plain read relay of the fill scripts: one GET through curl, no cookie,
// no retry, the status not reported.

#include "framework/result.h"

#include <string>

namespace cockpit {

// The answer text (any status), the empty text when nothing came within
// 5 s, or an error text (curl missing, an answer larger than the shell
// accepts, an answer that is not UTF-8).
fw::Result<std::string> server_get_curl(const std::string& address,
                                        const std::string& program = "curl");

}  // namespace cockpit
