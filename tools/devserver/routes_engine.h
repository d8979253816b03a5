#pragma once
// The fill engine's test controls, for fixtures that hold the server
// in-process (the same as GET /__test/engine with these parameters).

#include "devserver/state.h"

#include <string>

namespace devserver {

// How /api/fill/engine answers from now on: `answer` one of "engine" (the
// default), "auth", "forbidden", "service", "notjson", "nofiles",
// "nullfiles", "empty", "drop", "nested", "missing"; `refuse` "curl" turns
// the shell's own requests away with a 401; `key` wants that access key.
void set_engine_answer(State& state, const std::string& answer, const std::string& refuse = "",
                       const std::string& key = "");

}  // namespace devserver
