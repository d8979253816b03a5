/*
 * Provides sample data for tests of command grants and a builder that turns it into a table. The
 * sample lists name windows, webviews, remote patterns and commands as plain strings, and the
 * builder adds each command of a grant once per context. The list is returned by value, so a test
 * can change its copy before building from it.
 */
#pragma once
// A grant table shaped like the application's five grants, with placeholder
// hosts, built the way the context builds the real one: per grant, one entry
// per context (local first), each carrying the grant's label globs.

#include "framework/acl.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fw::testing {

struct TestGrant {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> remote;  // patterns; local content is always admitted
  std::vector<std::string> commands;
};

inline const std::vector<std::string>& sample_framework_commands() {
  static const std::vector<std::string> k = {"event:listen", "event:unlisten", "app:name",
                                             "webview:list", "window:inner_size"};
  return k;
}

inline std::vector<TestGrant> sample_grants() {
  // Takes the list by value and puts the shared framework commands after the grant's own.
  auto with_core = [](std::vector<std::string> cmds) {
    for (const auto& c : sample_framework_commands()) cmds.push_back(c);
    return cmds;
  };
  return {
      // carrier-remote
      {{"main"},
       {"carrier_amer", "carrier_fg", "carrier_ib", "carrier_moo", "carrier_nationallife",
        "carrier_shared"},
       {"https://*.carrier.example", "https://*.ipipeline.example", "https://*.winflex.example",
        "http://localhost:3000"},
       with_core({"bg_message", "carrier_keychain", "probe_report", "trusted_input"})},
      // cockpit-remote
      {{"main"},
       {"cockpit"},
       {"http://localhost:3000", "https://cockpit.example"},
       {"carrier_keychain", "carrier_open", "dock_state", "get_zoom_level"}},
      // default
      {{"main"}, {}, {}, with_core({"dock_state", "get_zoom_level", "reload_app"})},
      // fgread2-docroad
      {{},
       {"carrier_fg:docroad"},
       {"https://*.ipipeline.example", "http://localhost:*", "http://127.0.0.1:*"},
       with_core({"probe_report"})},
      // zavlogin1-signin
      {{"main"},
       {"cockpit"},
       {"https://signin.example", "http://localhost:8788"},
       {"zav_login_keychain"}},
  };
}

inline std::shared_ptr<GrantTable> build_table(const std::vector<TestGrant>& grants) {
  auto table = std::make_shared<GrantTable>();
  for (const auto& g : grants) {
    std::vector<CommandGrant> contexts;
    CommandGrant local;
    local.local = true;
    contexts.push_back(local);
    for (const auto& text : g.remote) {
      auto p = OriginPattern::compile(text);
      // A pattern that does not compile throws, so a slip in the test data ends the test instead
      // of leaving a grant quietly narrower.
      if (!p) throw std::runtime_error(p.error());
      CommandGrant remote;
      remote.remote = *p;
      contexts.push_back(remote);
    }
    // The labels are filled in once all contexts exist, so the local entry gets them as well as
    // the remote ones.
    for (auto& c : contexts) {
      c.windows = g.windows;
      c.webviews = g.webviews;
    }
    // Example: cockpit-remote has four commands and two patterns, so three contexts and twelve
    // calls of add. The default grant has no pattern and adds its commands for local content
    // alone.
    for (const auto& cmd : g.commands)
      for (const auto& c : contexts) table->add(cmd, c);
  }
  return table;
}

inline std::shared_ptr<GrantTable> sample_table() { return build_table(sample_grants()); }

}  // namespace fw::testing
