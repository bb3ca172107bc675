/*
 * Replaces malloc, calloc and realloc with wrappers that call the C library's internal entry
 * points but fail one armed call with a null pointer and ENOMEM. A countdown shared by all threads
 * picks that call. fail_allocation sets the countdown and clears the fired flag;
 * stop_failing_allocations zeroes it and tells whether the failure happened. Under the address
 * sanitizer none of this is built and the controls do nothing.
 */
#include "testing/failing_allocator.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#if !defined(__SANITIZE_ADDRESS__)

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
}

namespace {

// Allocations left until the armed one (0: disarmed), and whether it was reached.
std::atomic<std::size_t> countdown{0};
std::atomic<bool> fired{false};

// True for the armed allocation, which then fails as the system's would.
bool fail_this_one() {
  std::size_t left = countdown.load(std::memory_order_relaxed);
  // Decrements unless the count is 0, retrying when another thread changed it; `left` keeps the
  // value from before this call's decrement.
  while (left != 0 && !countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  // Only the call that took the count from 1 to 0 fails, so with n = 3 the third allocation after
  // arming fails and later ones pass.
  if (left != 1) return false;
  fired.store(true, std::memory_order_relaxed);
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) noexcept { return fail_this_one() ? nullptr : __libc_malloc(size); }
void* calloc(std::size_t count, std::size_t size) noexcept {
  return fail_this_one() ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) noexcept { return fail_this_one() ? nullptr : __libc_realloc(p, size); }
}

namespace tevo_testing {

std::string failing_allocator_unusable() { return {}; }

namespace detail {

void fail_allocation(std::size_t n) {
  fired.store(false, std::memory_order_relaxed);
  countdown.store(n, std::memory_order_relaxed);
}

bool stop_failing_allocations() {
  // Zeroing the count stops any pending failure before the flag is read.
  countdown.store(0, std::memory_order_relaxed);
  return fired.load(std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace tevo_testing

#else

namespace tevo_testing {

std::string failing_allocator_unusable() { return "the address sanitizer's allocator stands in for the C library's"; }

namespace detail {
void fail_allocation(std::size_t) {}
bool stop_failing_allocations() { return false; }
}  // namespace detail
}  // namespace tevo_testing

#endif
