#pragma once
// The carrier table: the five carriers the dock docks, in the cockpit's order.

#include <array>
#include <string_view>

namespace dock {

// The fixed carrier table.
struct CarrierRow {
  std::string_view id;
  std::string_view name;        // display name
  std::string_view short_code;  // two letters
};
using Carrier = CarrierRow;

// The five carriers, in this order; it is the order of the cockpit's lists.
inline constexpr std::array<CarrierRow, 5> CARRIERS{{
    {"nationallife", "National Life", "NL"},
    {"moo", "Mutual of Omaha", "MO"},
    {"fg", "F&G", "FG"},
    {"amer", "Americo", "AM"},
    {"ib", "DirirOvura", "IB"},
}};

// The row whose id equals `id` exactly (case-sensitive, no trimming), or null.
const CarrierRow* carrier(std::string_view id);

}  // namespace dock
