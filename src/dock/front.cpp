#include "dock/address_tests.h"
#include "dock/registry.h"
#include "dock/services.h"

namespace dock {

DockFront dock_front() {
  auto d = DOCK.lock();
  return DockFront{d->active, d->visible, dock_in_flight(*d, d->active)};
}

}  // namespace dock
