/*
 * Gives access to the Board kept in the application's dock state. The maps are handed out as
 * copies, so a caller reads them without holding a lock.
 */
#include "dock/services/board.h"
#include "dock/state.h"

namespace dock {

Board& board(fw::App& app) { return state(app).board; }

bool Board::replace_session_clocks(const std::map<std::string, SessionClock>& clocks) {
  auto held = session_clocks_.lock();
  // Comparing and assigning under one hold of the lock makes the answer exact: true means this
  // call changed the map.
  if (*held == clocks) return false;
  *held = clocks;
  return true;
}

std::map<std::string, SessionClock> Board::session_clocks() const { return session_clocks_.copy(); }

void Board::stamp_esign_running(std::uint64_t at_ms) {
  esign_running_at_.store(at_ms, std::memory_order_release);
}

std::uint64_t Board::esign_running_at() const {
  return esign_running_at_.load(std::memory_order_acquire);
}

std::map<std::string, PinAsk> Board::pin_asks() const { return pin_asks_.copy(); }

std::map<std::string, std::uint32_t> Board::keychain_presses() const {
  return keychain_presses_.copy();
}

}  // namespace dock
