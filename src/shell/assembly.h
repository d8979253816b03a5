#pragma once
// The one assembly of the application: the shell's command table and its
// window, menu and second-launch handlers, with what differs between the
// shell that runs and the applications tests, fuzzers and benches make.

#include "framework/platform.h"

#include <memory>
#include <string>

namespace shell {

// What differs from one application to another.
struct Assembly {
  fw::AppInfo info;
  std::shared_ptr<const fw::GrantTable> grants;  // null: only local content may call
  std::shared_ptr<const fw::Assets> assets;
  std::string data_dir;          // the website data's folder; empty: an ephemeral store
  std::string downloads_record;  // the downloads under way; empty: not noted
  fw::RuntimeSizes runtime;
  const fw::Clock* clock = nullptr;  // null: the real clocks
  // Set: the application runs the shell's setup when its loop is ready. A
  // test runs setup itself, with hooks of its own, or wires only the
  // subsystems.
  bool starts_up = false;
};

fw::AppSpec assemble_app(Assembly parts);

}  // namespace shell
