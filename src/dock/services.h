#pragma once
// What the rest of the shell uses of the carrier dock, one face a topic
// (dock/services/): the carrier table, labels and addresses, the dock's view
// of its own state, the host roles, the tab operations, the layout, the zoom,
// the watcher and its events, the page reports and the bodies of the dock's
// commands; and what the dock needs of the subsystems above it: the hooks
// the shell's setup hands it (neighbours) and the tables they write for it
// to read (board). The dock's other headers are its own.
//
// Every table of the dock belongs to one application: the calls here read
// and change that application's tables only.
//
// Locking: DOCK is the outer lock of the system and stays inside the dock;
// the calls here take it briefly and never across a webview call, an event
// emission, a wait or a file write.

#include "dock/services/board.h"
#include "dock/services/carriers.h"
#include "dock/services/commands.h"
#include "dock/services/hosts.h"
#include "dock/services/labels.h"
#include "dock/services/layout.h"
#include "dock/services/neighbours.h"
#include "dock/services/page_info.h"
#include "dock/services/tabs.h"
#include "dock/services/view.h"
#include "dock/services/watch.h"
#include "dock/services/zoom.h"
