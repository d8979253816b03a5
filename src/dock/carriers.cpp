/*
 * Finds a carrier's row by id; null when none matches.
 */
#include "dock/services.h"

namespace dock {

const CarrierRow* carrier(std::string_view id) {
  for (const auto& row : CARRIERS)
    if (row.id == id) return &row;
  return nullptr;
}

}  // namespace dock
