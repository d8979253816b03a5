#pragma once
// The first check of a start: whether the memory limits leave WebKit room to
// start its JavaScript engine, which otherwise aborts the process without a
// word before any window opens.

#include "framework/memory_floor.h"

namespace shell {

// The exit status of a start refused for too little memory.
inline constexpr int kTooLittleMemoryStatus = 102;

// True when the limits that `read` gives leave WebKit room. Otherwise says
// why on standard error and in the event log ("memory-too-low": each limit,
// its value, what is needed and the setting to raise) and answers false.
bool memory_allows_start(const fw::LimitReader& read = fw::soft_limit);

}  // namespace shell
