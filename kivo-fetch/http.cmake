# The HTTP side of kivo-fetch: the client over a dlopen'ed libcurl, and the
# network test harness (a fake stock price service behind a loopback proxy).
# Included from this folder's CMakeLists.txt.

# libcurl is loaded at run time: its header is used, its library is not linked.
add_library(kivo_fetch_http STATIC
  ${CMAKE_CURRENT_LIST_DIR}/api_client.cc
  ${CMAKE_CURRENT_LIST_DIR}/curl_api.cc
  ${CMAKE_CURRENT_LIST_DIR}/key_redact.cc)
target_include_directories(kivo_fetch_http PUBLIC ${CMAKE_CURRENT_LIST_DIR}
  PRIVATE $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(kivo_fetch_http PUBLIC tevo_core_foundation PRIVATE fmt::fmt ${CMAKE_DL_LIBS})

# Helpers for tests: a scripted plain-http loopback server, and the fake service
# run inside its own network and mount namespaces (testing/with_fake_service.sh).
add_library(kivo_fetch_testing STATIC
  ${CMAKE_CURRENT_LIST_DIR}/testing/loopback_server.cc
  ${CMAKE_CURRENT_LIST_DIR}/testing/fake_service.cc)
target_include_directories(kivo_fetch_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kivo_fetch_testing PUBLIC tevo_testing nlohmann_json::nlohmann_json)
tevo_test_code(kivo_fetch_testing)
target_compile_definitions(kivo_fetch_testing PRIVATE
  KIVO_FETCH_TESTING_DIR="${CMAKE_CURRENT_LIST_DIR}/testing"
  KIVO_FETCH_CERT_CACHE="${CMAKE_BINARY_DIR}/fake-service-certs")

# A libcurl.so.4 that lacks every curl function, for tests of a client that cannot be
# built (its folder goes on LD_LIBRARY_PATH). No sanitizer runtime and no C++ runtime:
# it is loaded into programs that carry their own.
add_library(kivo_fetch_stub_curl SHARED ${CMAKE_CURRENT_LIST_DIR}/testing/stub_curl.cc)
set_target_properties(kivo_fetch_stub_curl PROPERTIES OUTPUT_NAME curl SOVERSION 4
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stub-curl)
target_compile_options(kivo_fetch_stub_curl PRIVATE -fno-sanitize=all)
target_link_options(kivo_fetch_stub_curl PRIVATE -fno-sanitize=all -nostdlib)

# A request through the client from the command line, for the harness tests.
add_executable(kivo-fetch-http-probe ${CMAKE_CURRENT_LIST_DIR}/testing/http_probe.cc)
target_link_libraries(kivo-fetch-http-probe PRIVATE kivo_fetch_http)
set_target_properties(kivo-fetch-http-probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

add_executable(kivo_fetch_http_tests
  ${CMAKE_CURRENT_LIST_DIR}/testing/api_client_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/testing/api_client_net_test.cc)
target_link_libraries(kivo_fetch_http_tests PRIVATE
  kivo_fetch_http kivo_fetch_testing GTest::gtest_main GTest::gmock)
set_target_properties(kivo_fetch_http_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
add_dependencies(kivo_fetch_http_tests kivo-fetch-http-probe)
tevo_test_code(kivo_fetch_http_tests)
# Scripted answers read best as designated initialisers that leave fields out.
target_compile_options(kivo_fetch_http_tests PRIVATE -Wno-missing-field-initializers)
target_compile_definitions(kivo_fetch_http_tests PRIVATE
  KIVO_FETCH_HTTP_PROBE="$<TARGET_FILE:kivo-fetch-http-probe>")
gtest_discover_tests(kivo_fetch_http_tests DISCOVERY_TIMEOUT 60
  PROPERTIES ENVIRONMENT "TEVO_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
