// The failing allocator of the out-of-memory tests: it stands in for the C library's
// malloc, calloc and realloc (operator new and the C libraries allocate through them)
// and fails one call of them as the system does when memory runs out (a null pointer,
// errno ENOMEM; operator new then throws std::bad_alloc). Every other call goes to the
// C library's allocator unchanged. It is built twice, from this one source:
//
// - Loaded into a built program with LD_PRELOAD (target tevo_failing_allocator_preload,
//   TEVO_FAILING_ALLOCATOR_PRELOAD defined), so that one allocation fails wherever it
//   falls: before main, while the command line is parsed, after the outcome is printed.
//   The environment arms it: the N-th call (TEVO_FAIL_ALLOCATION=N) fails, counted from
//   what TEVO_FAIL_ALLOCATION_FROM names: "start" the process's start (the default),
//   "main" the program's main, "output" its first write to standard output; with
//   TEVO_FAIL_ALLOCATION_ON set, every call from the N-th on fails too (even the
//   exception that would report the first cannot be allocated then). Built so, it uses
//   no C++ library (it is loaded into programs that carry their own).
//
// - Linked into a test program (target tevo_failing_allocator), which arms it in its own
//   process through testing/failing_allocator.h.
//
// Nothing here allocates. The address sanitizer's allocator is not to be replaced:
// under it this source defines no allocator.
#include "testing/failing_allocator.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(TEVO_FAILING_ALLOCATOR_PRELOAD)
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// Armed in the process: calls left until the one to fail (0: disarmed), and whether it
// was reached.
std::atomic<std::size_t> countdown{0};
std::atomic<bool> fired{false};

bool fail_now() {
  errno = ENOMEM;
  return true;
}

// True for the call the process armed.
bool armed_call_fails() {
  std::size_t left = countdown.load(std::memory_order_relaxed);
  while (left != 0 && !countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  if (left != 1) return false;
  fired.store(true, std::memory_order_relaxed);
  return fail_now();
}

#if defined(TEVO_FAILING_ALLOCATOR_PRELOAD)

// Armed by the environment.
enum class From { Start, Main, Output };

struct Settings {
  unsigned long nth = 0;  // 0: nothing fails
  From from = From::Start;
  bool on = false;
};

bool settings_read = false;
Settings settings;
bool counting = false;  // the point counted from has been passed
unsigned long count = 0;

void read_settings() {
  settings_read = true;
  if (const char* n = std::getenv("TEVO_FAIL_ALLOCATION")) settings.nth = std::strtoul(n, nullptr, 10);
  if (const char* f = std::getenv("TEVO_FAIL_ALLOCATION_FROM")) {
    if (std::strcmp(f, "main") == 0) settings.from = From::Main;
    if (std::strcmp(f, "output") == 0) settings.from = From::Output;
  }
  settings.on = std::getenv("TEVO_FAIL_ALLOCATION_ON") != nullptr;
  counting = settings.from == From::Start;
}

// True for the call the environment names.
bool named_call_fails() {
  if (!settings_read) read_settings();
  if (!counting || settings.nth == 0) return false;
  ++count;
  if (count == settings.nth || (settings.on && count > settings.nth)) return fail_now();
  return false;
}

using Main = int (*)(int, char**, char**);
Main program_main = nullptr;

int counted_main(int argc, char** argv, char** envp) {
  if (!settings_read) read_settings();
  if (settings.from == From::Main) counting = true;
  return program_main(argc, argv, envp);
}

#else

bool named_call_fails() { return false; }

#endif

#if !defined(__SANITIZE_ADDRESS__)
bool fails() { return armed_call_fails() || named_call_fails(); }
#endif

}  // namespace

#if !defined(__SANITIZE_ADDRESS__)

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);

void* malloc(std::size_t n) noexcept { return fails() ? nullptr : __libc_malloc(n); }
void* calloc(std::size_t n, std::size_t size) noexcept { return fails() ? nullptr : __libc_calloc(n, size); }
void* realloc(void* p, std::size_t n) noexcept { return fails() ? nullptr : __libc_realloc(p, n); }
}

#endif

#if defined(TEVO_FAILING_ALLOCATOR_PRELOAD)

extern "C" {

ssize_t write(int fd, const void* data, std::size_t n) {
  if (fd == STDOUT_FILENO) {
    if (!settings_read) read_settings();
    if (settings.from == From::Output) counting = true;
  }
  return ::syscall(SYS_write, fd, data, n);
}

using StartMain = int (*)(Main, int, char**, void (*)(), void (*)(), void (*)(), void*);

int __libc_start_main(Main main, int argc, char** argv, void (*init)(), void (*fini)(), void (*rtld_fini)(),
                      void* stack_end) {
  program_main = main;
  auto next = reinterpret_cast<StartMain>(::dlsym(RTLD_NEXT, "__libc_start_main"));
  return next(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}

}  // extern "C"

#endif

namespace tevo_testing::detail {

void fail_allocation(std::size_t n) {
  fired.store(false, std::memory_order_relaxed);
  countdown.store(n, std::memory_order_relaxed);
}

bool stop_failing_allocations() {
  countdown.store(0, std::memory_order_relaxed);
  return fired.load(std::memory_order_relaxed);
}

}  // namespace tevo_testing::detail
