/*
 * Replaces the program's global operator new and delete: every form of new shown here goes through
 * one function that counts large requests and gets the memory from malloc, and each delete hands
 * it to free.
 */
#include "support/big_allocations.h"

#include <cstdlib>
#include <new>

namespace {

// Starts at zero in each thread and is never reset, so a test compares readings taken before and
// after on the same thread.
thread_local std::size_t big_blocks = 0;

void* take(std::size_t n) {
  if (n >= test_support::kBigAllocation) ++big_blocks;
  // malloc and free on both sides, so an address checker sees matching pairs.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace test_support {
std::size_t big_allocations_here() { return big_blocks; }
}  // namespace test_support

void* operator new(std::size_t n) { return take(n); }
void* operator new[](std::size_t n) { return take(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  // An exception leaving a noexcept function would end the program, so failure becomes null here.
  try {
    return take(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return take(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
