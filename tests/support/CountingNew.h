// Counts the heap allocations of the program that includes it: replaces the
// global operator new and delete. Include it in exactly one file of a test
// or benchmark executable. `allocations` is the count so far,
// `threadAllocations` the calling thread's share of it; while `counting` is
// false nothing is counted.
//
// Under the sanitizers, whose runtimes own the allocator, nothing is
// replaced and the counts stay 0: TKL_ALLOCATIONS_UNCOUNTED is defined then.
#ifndef TKL_TESTS_SUPPORT_COUNTINGNEW_H
#define TKL_TESTS_SUPPORT_COUNTINGNEW_H

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TKL_ALLOCATIONS_UNCOUNTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define TKL_ALLOCATIONS_UNCOUNTED 1
#endif
#endif

namespace {
[[maybe_unused]] std::atomic<bool> counting{true};
[[maybe_unused]] std::atomic<long> allocations{0};
[[maybe_unused]] thread_local long threadAllocations = 0;
}  // namespace

// The count of one allocation made while counting, from zero: 1 when the
// counter works (0 where it is not installed). Counting is off afterwards.
[[maybe_unused]] inline long CountOneAllocation() {
  allocations = 0;
  counting = true;
  auto *p = new int(3);
  counting = false;
  delete p;
  return allocations.load();
}

#ifndef TKL_ALLOCATIONS_UNCOUNTED
// GCC cannot see that these replacements pair malloc with free.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    ++threadAllocations;
  }
  if (void *p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t n) { return operator new(n); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

#endif
