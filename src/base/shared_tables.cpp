/*
 * Defines the tables once for the whole program; the atomic starts at 0.
 */
#include "base/shared_tables.h"

namespace base {

Guarded<std::map<std::string, SessionClock>> SESSION_CLOCKS;
std::atomic<std::uint64_t> FG_ESIGN_RUNNING_AT{0};
Guarded<std::map<std::string, PinAsk>> PIN_ASKS;
Guarded<std::map<std::string, std::uint32_t>> KEYCHAIN_PRESSES;

}  // namespace base
