#pragma once
// A GET of <target> through the route table, as a session hands it over.
#include "devserver/routes.h"

#include <string>

namespace devserver {

inline Response get(State& s, const std::string& target) {
  return handle_request(Request{.target = target}, s);
}

}  // namespace devserver
