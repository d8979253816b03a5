#include "framework/gtk/buses.h"

#include "framework/guarded.h"

namespace fw::gtk {

HeldBuses::HeldBuses(Closed closed) : closed_(std::move(closed)) {
  const std::array<std::pair<GBusType, const char*>, 2> buses{
      {{G_BUS_TYPE_SESSION, "session"}, {G_BUS_TYPE_SYSTEM, "system"}}};
  for (std::size_t i = 0; i < buses.size(); ++i) {
    Held& h = held_[i];
    h.name = buses[i].second;
    h.owner = this;
    GError* raw = nullptr;
    h.connection =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(buses[i].first, nullptr, &raw));
    GUniquePtr<GError> error(raw);
    if (!h.connection) continue;
    // Shared by everyone in the process from here on; its end must not be
    // the process's. The SIGTERM of others still ends the shell in order.
    g_dbus_connection_set_exit_on_close(h.connection.get(), FALSE);
    // Emitted in the main context, which was the thread's default when the
    // connection was made.
    h.on_closed =
        connect_signal(h.connection.get(), "closed", G_CALLBACK(on_connection_closed), &h);
  }
}

void HeldBuses::on_connection_closed(GDBusConnection*, gboolean remote_peer_vanished, GError* error,
                                     gpointer data) noexcept {
  guarded("bus closed", [&] {
    auto* h = static_cast<Held*>(data);
    std::string reason = error && error->message ? error->message : "";
    if (reason.empty()) reason = remote_peer_vanished ? "the bus went away" : "closed";
    if (h->owner->closed_) h->owner->closed_(h->name, reason);
  });
}

}  // namespace fw::gtk
