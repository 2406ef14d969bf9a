// Counts the allocations ODE makes through its own allocator: installs
// counting alloc, realloc and free handlers when the program starts,
// before ODE makes anything. Include it in exactly one file of a test or
// benchmark executable; `odeAllocations` is the count so far.
#ifndef TKL_TESTS_SUPPORT_ODEALLOCATIONS_H
#define TKL_TESTS_SUPPORT_ODEALLOCATIONS_H

#include <ode/ode.h>

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<long> odeAllocations{0};

void *odeAlloc(dsizeint n) {
  odeAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void *odeRealloc(void *p, dsizeint, dsizeint n) {
  odeAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::realloc(p, n ? n : 1);
}
void odeFree(void *p, dsizeint) { std::free(p); }

const bool odeAllocationsCounted = [] {
  dSetAllocHandler(&odeAlloc);
  dSetReallocHandler(&odeRealloc);
  dSetFreeHandler(&odeFree);
  return true;
}();
}  // namespace

#endif
