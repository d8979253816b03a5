#pragma once
// The message buses the process holds. GDBus gives every library in the
// process one shared connection per bus (GTK's portal client, WebKit,
// RealtimeKit's client in WebKit's threads, libsecret, GSettings), and that
// connection ends the process with SIGTERM when its bus goes away. Taken
// here first, with that turned off, it is the one they all get: the end of a
// bus is reported, and whatever asks it afterwards is answered that the
// connection is closed, while the process goes on. The shell holds its buses
// so, and so does the web-process extension in each web process (whose
// RealtimeKit client holds the system bus).
//
// Free of GTK and WebKit, and of the framework's library: the extension
// builds it too.

#include "framework/glib_ptr.h"

#include <gio/gio.h>

#include <array>
#include <functional>
#include <string>

namespace fw::gtk {

class HeldBuses {
 public:
  // `bus` is "session" or "system"; `reason` the bus library's text. Runs in
  // the main context of the thread that made this (the main loop); empty:
  // nobody is told.
  using Closed = std::function<void(const std::string& bus, const std::string& reason)>;

  // On the main thread, before anything in the process opens a bus (or
  // after: the connection already made is the one held). A bus that cannot
  // be reached now is not held.
  explicit HeldBuses(Closed closed);
  HeldBuses(const HeldBuses&) = delete;
  HeldBuses& operator=(const HeldBuses&) = delete;
  ~HeldBuses() = default;

 private:
  struct Held {
    const char* name = "";
    HeldBuses* owner = nullptr;
    GObjectPtr<GDBusConnection> connection;
    SignalConnection on_closed;
  };
  static void on_connection_closed(GDBusConnection* connection, gboolean remote_peer_vanished,
                                   GError* error, gpointer data) noexcept;

  Closed closed_;
  std::array<Held, 2> held_;
};

}  // namespace fw::gtk
