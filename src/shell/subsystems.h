#pragma once
// The subsystems of one application as setup joins them. The dock and the
// link say in their faces what they need of those above them (the dock its
// neighbours, the link its message table); the keychain takes its way to ask
// who is signed in as a function too, so that tests can stand in for the
// server. The shell builds all of it in one object and hands each subsystem
// its part, which that subsystem's state then keeps for the life of the
// application.

#include "cockpit/services.h"
#include "dock/services.h"
#include "framework/platform.h"
#include "input/services.h"

namespace shell {

struct Subsystems {
  // What the dock calls above it: the link's, the documents' and the
  // keychain's parts of a tab's page scripts, the documents' download
  // handler, the shell's geometry log, and the keychain, which hears of a
  // tab's new page or its close.
  dock::Neighbours dock;
  // The background messages: the link's own rows, then the documents' rows
  // and hand-offs.
  cockpit::BgTable messages;
  // How the keychain asks the product server who is signed in: through the
  // link's client, for as long as the application lives.
  input::IdentityRequest identity;
};

// Builds what the subsystems of `app` bring one another, then hands each
// subsystem its part. The first thing setup does, so every part is in its
// place on the main thread before any tab is built or any page can call;
// tests that build dock tabs or call commands through the shell call it too.
void wire_subsystems(fw::App& app);

}  // namespace shell
