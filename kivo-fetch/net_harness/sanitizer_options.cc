// The address sanitizer's defaults for the test program, which loads libcurl and its
// TLS libraries (GnuTLS among them) into its own process.
//
// GCC 12's sanitizer runtime guesses the bounds of a dlopen'ed library's thread-local
// block from a header that glibc no longer writes: when the block, allocated through
// the sanitizer's malloc, happens to start 16 bytes into a page, the guess is garbage
// and the leak check at exit crashes scanning it ("Tracer caught signal 11"). Which
// test meets that depends only on the heap's layout, so the runtime is told not to
// track those blocks; the leak check still scans the stacks, the static thread-local
// storage and the heap.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((used, visibility("default"))) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif
