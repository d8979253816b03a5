#pragma once
// The subsystems of one application as setup joins them. A lower subsystem
// says in its face what it needs of those above it, in one shape: a
// `Neighbours` of hooks, installed once by `install_neighbours`, which
// refuses a set that lacks one. The shell builds all of it in one object and
// hands each subsystem its part, which that subsystem's state then keeps for
// the life of the application.

#include "cockpit_link/services.h"
#include "dock/services.h"
#include "framework/platform.h"
#include "framework/result.h"
#include "input/services.h"

namespace shell {

struct Subsystems {
  // What the dock calls above it: the cockpit link's, the documents' and the
  // keychain's parts of a tab's page scripts, the documents' download
  // handler, the shell's geometry log, and the keychain, which hears of a
  // tab's new page or its close.
  dock::Neighbours dock;
  // The documents' rows of the background messages and their hand-offs,
  // merged into the cockpit link's own rows when handed over.
  cockpit_link::Neighbours cockpit;
  // How the keychain asks the product server who is signed in: through the
  // cockpit link's client, for as long as the application lives.
  input::Neighbours input;
};

// What the subsystems of `app` bring one another; nothing is handed over yet.
Subsystems build_subsystems(fw::App& app);

// Hands each subsystem of `app` its part. When a hook is missing nothing is
// handed over and the text names the hook.
fw::Status hand_over(fw::App& app, Subsystems subsystems);

// Builds what the subsystems of `app` bring one another, then hands each
// subsystem its part. Setup does this first, so every part is in its place
// on the main thread before any tab is built or any page can call; tests
// that build dock tabs or call commands through the shell call it too.
fw::Status wire_subsystems(fw::App& app);

}  // namespace shell
