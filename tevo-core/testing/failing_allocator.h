// Running out of memory at every allocation of a piece of code, in this process: the
// failing allocator (failing_allocator/failing_allocator.cc, linked into the test
// programs that name tevo_failing_allocator among their TEST_LIBS) stands in for the C
// library's malloc, calloc and realloc (operator new and the C libraries the code calls
// allocate through them) and, while armed, fails one call of them as the system does
// when memory runs out (a null pointer, errno ENOMEM; operator new then throws
// std::bad_alloc). Every other call goes to the C library's allocator unchanged. The
// same allocator, loaded into a built program, serves run_with_failing_allocation
// (testing.h).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tevo_testing {

// Why allocations cannot be failed here, or empty when they can: under the address
// sanitizer its own allocator stands in for the C library's.
inline std::string failing_allocator_unusable() {
#if defined(__SANITIZE_ADDRESS__)
  return "the address sanitizer's allocator stands in for the C library's";
#else
  return {};
#endif
}

namespace detail {
// Arms the allocator: the `n`-th allocation from now on fails (n >= 1).
void fail_allocation(std::size_t n);
// Disarms it; true when the armed allocation was reached and failed.
bool stop_failing_allocations();
}  // namespace detail

// The result of `run` once for each allocation it makes, with that allocation failing:
// the first call has its first allocation fail, the second its second, and so on, until
// a call makes fewer allocations than the one to fail; that call, which ran whole, gives
// the last result. `run` must not allocate but through the code under test and must
// give a result that needs no allocation to be made (a code, a flag): it catches what the
// code under test throws and tells it by its result.
template <class Run>
auto each_allocation_failing(Run&& run) -> std::vector<decltype(run())> {
  // disarmed however `run` ends, an exception included
  struct Armed {
    bool failed = false;
    explicit Armed(std::size_t n) { detail::fail_allocation(n); }
    ~Armed() { stop(); }
    void stop() { failed = detail::stop_failing_allocations() || failed; }
  };
  std::vector<decltype(run())> results;
  for (std::size_t n = 1;; ++n) {
    Armed armed(n);
    auto r = run();
    armed.stop();
    results.push_back(std::move(r));
    if (!armed.failed) return results;
  }
}

}  // namespace tevo_testing
