#pragma once
// What the rest of the shell uses of the cockpit link: where the server is,
// the calls to it, reads of the shared cookie store, sign-in settings, the
// background threads, the system browser, the cockpit's page-script builders,
// the table of background messages that other subsystems add their rows to,
// and the bodies of the cockpit link's commands.
// One face a topic (cockpit_link/services/).

#include "cockpit_link/services/bg_messages.h"
#include "cockpit_link/services/commands.h"
#include "cockpit_link/services/cookies.h"
#include "cockpit_link/services/main_steps.h"
#include "cockpit_link/services/page_scripts.h"
#include "cockpit_link/services/server.h"
#include "cockpit_link/services/session.h"
#include "cockpit_link/services/settings.h"
#include "cockpit_link/services/threads.h"
