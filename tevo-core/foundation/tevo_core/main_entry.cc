#include "tevo_core/main_entry.h"

#include "tevo_core/warn.h"

#include <cstdlib>
#include <cxxabi.h>
#include <exception>
#include <new>
#include <typeinfo>
#include <unistd.h>

namespace tevo_core {

namespace {

// Set by run_program as its first act: from then on a terminate without an exception is
// no object built before main running out of memory.
constinit bool main_entered = false;

// The handler in force before ours (the runtime's, which names the exception and aborts).
constinit std::terminate_handler previous_handler = nullptr;

// True when `type` is std::bad_alloc or a class derived from it, read from the type's
// own description of its bases (nothing allocated, nothing thrown).
bool is_bad_alloc(const std::type_info* type) {
  if (type == nullptr) return false;
  if (*type == typeid(std::bad_alloc)) return true;
  if (const auto* single = dynamic_cast<const abi::__si_class_type_info*>(type))
    return is_bad_alloc(single->__base_type);
  if (const auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(type)) {
    for (unsigned i = 0; i < multiple->__base_count; ++i)
      if (is_bad_alloc(multiple->__base_info[i].__base_type)) return true;
  }
  return false;
}

// Standard output flushed, then the program's line on standard error. Allocates nothing.
void write_ending() noexcept { write_standard_error_raw(kOutOfMemoryEnding.line); }

[[noreturn]] void on_terminate() noexcept {
  const std::type_info* current = abi::__cxa_current_exception_type();
  if (current ? is_bad_alloc(current) : !main_entered) {
    write_ending();
    ::_exit(kOutOfMemoryEnding.exit_code);
  }
  if (previous_handler) previous_handler();
  std::abort();
}

// Runs before every other initialiser of the program (101 is the highest priority open
// to programs): the libraries' objects with static storage are built after it.
[[gnu::constructor(101)]] void install_terminate_handler() { previous_handler = std::set_terminate(on_terminate); }

}  // namespace

int run_program(int argc, char** argv, ProgramBody body) {
  main_entered = true;
  try {
    const RunStart start = begin_run(argc, argv);
    return body(start);
  } catch (const std::bad_alloc&) {
    write_ending();
    return kOutOfMemoryEnding.exit_code;
  }
}

}  // namespace tevo_core
