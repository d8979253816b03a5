/*
 * Reads the active id, visibility and in-flight state under one DOCK lock, so they agree.
 */
#include "dock/address_tests.h"
#include "dock/registry.h"
#include "dock/services.h"
#include "dock/state.h"

namespace dock {

DockFront dock_front(fw::App& app) {
  auto d = state(app).DOCK.lock();
  return DockFront{d->active, d->visible, dock_in_flight(*d, d->active)};
}

}  // namespace dock
