/*
 * Defines the tables and the e-signature time shared with the dock; the time starts at 0, none
 * reported.
 */
#include "dock/neighbour_tables.h"

namespace cockpit {
dock::Guarded<std::map<std::string, SessionClock>> SESSION_CLOCKS;
std::atomic<std::uint64_t> FG_ESIGN_RUNNING_AT{0};
}  // namespace cockpit

namespace input {
dock::Guarded<std::map<std::string, PinAsk>> PIN_ASKS;
dock::Guarded<std::map<std::string, std::uint32_t>> KEYCHAIN_PRESSES;
}  // namespace input
