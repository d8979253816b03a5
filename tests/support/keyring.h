#pragma once
// A gnome-keyring-daemon of the test's own on the session bus that the runner
// gives each test.

#include "support/eventually.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// True once a process owns the Secret Service's name on the session bus.
// NameHasOwner never starts a service, as a Secret Service call would.
inline bool secret_service_on_bus() {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    g_clear_error(&e);
    return false;
  }
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &e);
  g_object_unref(bus);
  if (!r) {
    g_clear_error(&e);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

// The process that owns the Secret Service's name on the session bus; 0 when
// none does.
inline pid_t secret_service_pid() {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    g_clear_error(&e);
    return 0;
  }
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &e);
  g_object_unref(bus);
  if (!r) {
    g_clear_error(&e);
    return 0;
  }
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  return static_cast<pid_t>(pid);
}

// Ends the session bus the runner started (its daemon is killed, as the end
// of a desktop session or a crash of the bus does it) and waits until it is
// gone. This process's own connection to it, shared by everything here that
// uses the bus, is first kept from ending this process with it.
inline bool end_session_bus() {
  GError* e = nullptr;
  static GDBusConnection* const bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  g_clear_error(&e);
  if (!bus) return false;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.DBus"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &e);
  if (!r) {
    g_clear_error(&e);
    return false;
  }
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  if (pid == 0 || ::kill(static_cast<pid_t>(pid), SIGTERM) != 0) return false;
  for (int i = 0; i < 200; ++i) {
    if (g_dbus_connection_is_closed(bus) && ::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Starts the daemon with a fresh login keyring unlocked by `password`, with
// `env` ("NAME=value") added to its environment and no display, and waits
// until it owns the Secret Service's name. "--daemonize" returns before the
// daemon has claimed it; a Secret Service call in that gap has the bus start
// a second daemon from its service file, in the bus's own environment, whose
// new keyring wants a prompt and refuses every write.
inline bool start_test_keyring(const char* password, const std::vector<std::string>& env = {}) {
  int in[2];
  if (::pipe(in) != 0) return false;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::close(in[0]);
    ::close(in[1]);
    for (const std::string& kv : env) ::putenv(const_cast<char*>(kv.c_str()));
    ::unsetenv("DISPLAY");  // no unlock prompt can appear
    ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--unlock", "--components=secrets",
             "--daemonize", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  if (pid < 0) return false;
  const ssize_t wrote = ::write(in[1], password, std::char_traits<char>::length(password));
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (wrote <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return eventually([] { return secret_service_on_bus(); }, std::chrono::seconds(10),
                    std::chrono::milliseconds(50));
}

}  // namespace test_support
