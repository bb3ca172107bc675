// An allocator that the out-of-memory tests load into a built program (LD_PRELOAD), so
// that exactly one of its allocations fails, wherever it falls: before main, while the
// command line is parsed, after the outcome is printed. malloc, calloc and realloc
// count alike; the N-th one (TEVO_FAIL_ALLOCATION=N) fails with ENOMEM, counted from
// what TEVO_FAIL_ALLOCATION_FROM names:
//   "start"   the process's start (the default)
//   "main"    the program's main
//   "output"  the program's first write to standard output
// With TEVO_FAIL_ALLOCATION_ON set, every allocation from the N-th on fails too (even
// the exception that would report the first one cannot be allocated then).
//
// It uses no C++ library (it is loaded into programs that carry their own) and nothing
// that allocates.
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
}

namespace {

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

// True when this allocation is to fail (errno is ENOMEM then).
bool fails() {
  if (!settings_read) read_settings();
  if (!counting || settings.nth == 0) return false;
  ++count;
  if (count == settings.nth || (settings.on && count > settings.nth)) {
    errno = ENOMEM;
    return true;
  }
  return false;
}

using Main = int (*)(int, char**, char**);
Main program_main = nullptr;

int counted_main(int argc, char** argv, char** envp) {
  if (!settings_read) read_settings();
  if (settings.from == From::Main) counting = true;
  return program_main(argc, argv, envp);
}

}  // namespace

extern "C" {

void* malloc(std::size_t n) { return fails() ? nullptr : __libc_malloc(n); }
void* calloc(std::size_t n, std::size_t size) { return fails() ? nullptr : __libc_calloc(n, size); }
void* realloc(void* p, std::size_t n) { return fails() ? nullptr : __libc_realloc(p, n); }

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
