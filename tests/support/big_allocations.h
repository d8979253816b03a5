#pragma once
// Counts the large blocks C++ code asks of operator new, per thread: a test
// shows that page-sized text is read in place, not copied. Linking
// big_allocations.cpp replaces the program's operator new and delete.

#include <cstddef>

namespace test_support {

// Blocks of at least this many bytes are counted.
inline constexpr std::size_t kBigAllocation = std::size_t{1} << 20;

// The blocks of kBigAllocation bytes or more that operator new handed this
// thread so far.
std::size_t big_allocations_here();

}  // namespace test_support
