#pragma once
// The dock's own headers, beyond its services, for tests and benchmarks that
// look inside the dock.

#include "dock/layout.h"
#include "dock/registry.h"
#include "dock/services.h"
#include "dock/snapshot.h"
#include "dock/state.h"
#include "dock/tabs.h"
#include "dock/url_rules.h"
#include "dock/watch.h"
#include "dock/zoom.h"
