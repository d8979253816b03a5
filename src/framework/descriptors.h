#pragma once
// File descriptors. The shell takes the whole of its limit at start, as
// browsers do. Where running out would make a library end the process
// (WebKit when it cannot start a web process, GLib when a main context
// cannot make its wakeup), the act first asks here whether enough are free
// and, when not, fails with a sentence that says so.

#include "framework/result.h"

#include <cstddef>
#include <string_view>

namespace fw {

// Room a page's new web process takes in this process while WebKit starts
// it (its sockets and the launcher's pipes), with a margin for the threads
// that open files meanwhile.
inline constexpr std::size_t kPageDescriptors = 64;
// Room a blocking GLib call takes: its own main context (a wakeup) and the
// bus traffic it waits on, with the same margin.
inline constexpr std::size_t kGlibCallDescriptors = 16;

// Raises the soft RLIMIT_NOFILE to the hard one. Call first in main, before
// any thread; children inherit it. Answers the soft limit now in force.
std::size_t raise_descriptor_limit() noexcept;

// How many more descriptors this process may open now: the soft limit less
// those open. 0 when not even the count can be taken.
std::size_t free_descriptors() noexcept;

// An error when fewer than `needed` descriptors are free: "too few file
// descriptors are free to <act> (<n> free, <needed> needed)".
Status descriptors_for(std::string_view act, std::size_t needed);

}  // namespace fw
