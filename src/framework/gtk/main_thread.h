#pragma once
// The GTK thread, and the guard every GLib/WebKit thunk runs its body in.

#include "framework/guarded.h"

namespace fw::gtk {

// Records the calling thread as the one that runs GTK (gtk_init's thread).
void set_gtk_thread();
bool on_gtk_thread();

// Every GLib/WebKit thunk runs its body guarded: no exception reaches the
// C caller.
using fw::guarded;

}  // namespace fw::gtk

// Window and Webview methods are GTK calls: debug builds check the thread.
#ifdef NDEBUG
#define ZAV_ASSERT_GTK_THREAD() ((void)0)
#else
#include <cassert>
#define ZAV_ASSERT_GTK_THREAD() assert(::fw::gtk::on_gtk_thread() && "GTK call off the main thread")
#endif
