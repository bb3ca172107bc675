// Stands in for libcurl.so.4 in tests of a client that cannot be built: a shared
// library of that name holding none of curl's functions, as a broken or foreign
// installation would.
extern "C" {
int kivo_fetch_stub_curl = 0;
}
