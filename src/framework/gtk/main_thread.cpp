/*
 * Stores one thread's id atomically, for any thread to compare with its own; until it is set, none
 * matches.
 */
#include "framework/gtk/main_thread.h"

#include <atomic>
#include <thread>

namespace fw::gtk {
namespace {
std::atomic<std::thread::id> g_gtk_thread{};
}

void set_gtk_thread() { g_gtk_thread.store(std::this_thread::get_id(), std::memory_order_release); }

bool on_gtk_thread() {
  return g_gtk_thread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

}  // namespace fw::gtk
