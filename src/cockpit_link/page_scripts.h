#pragma once
// The cockpit link's page scripts as embedded at build time; their values go in
// through fw::fill_script.

#include "framework/json.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cockpit_link {

// The text of scripts/<name>; empty when the build holds no such file.
std::string script_file(std::string_view name);

// An embedded image as a data address (the SVG percent-encoded).
std::string svg_data_address(std::string_view file);

// The product's own registrable domain: the built-in cockpit host without
// its first label.
std::string product_domain();

// The product's own origins: the cockpit's and the onboarding
// application's, each when its address has one.
std::vector<std::string> product_origins();
// The call that hands the access key to the gate unlock script of a page of
// `origin`; it does nothing in a document of another origin.
std::string gate_unlock_call_script(const std::string& key, const std::string& origin);

// The extension bridge's relay list: the carriers' and vendors' registrable
// domains from the dock's host table, lower case, empty ones left out.
std::vector<std::string> relay_domains();

}  // namespace cockpit_link
