# Programs that start without the dynamic loader's work: each carries its own C++
# runtime (-static-libstdc++) and links the static archives of the C libraries
# (SQLite, PCRE2, cmark, libuuid), so that only the C library is loaded at its start.
# For that no C++ shared library may be left in a program: fmt and toml++ are then
# compiled in (their header-only forms). Tests and sanitizer builds link the shared
# objects, so that no process holds two copies of SQLite (its file locks are per copy)
# or two C++ runtimes. A sanitizer build has no program that carries its own runtime,
# so it links the shared fmt and toml++ too: their header-only forms, compiled into
# every source that includes them, are most of the time of a build that compiles each
# source alone.
#
# Included before the packages are looked up. Afterwards:
#   tevo::sqlite3, tevo::pcre2, tevo::cmark, tevo::uuid   the C libraries, one name each
#   tevo_static_runtime(<program> <libs>...)           makes a program static when it can
#   tevo_static_runtime_report()                       the status line naming them
option(TEVO_STATIC_RUNTIME "Programs carry their own C++ runtime and link the C libraries statically" ON)

if(TEVO_STATIC_RUNTIME AND NOT TEVO_SANITIZE)
  # Defined before find_package, these targets take the place of the packages' shared ones.
  add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
  set_target_properties(tomlplusplus::tomlplusplus PROPERTIES INTERFACE_COMPILE_DEFINITIONS "TOML_HEADER_ONLY=1")
  foreach(fmt_target fmt::fmt fmt::fmt-header-only)
    add_library(${fmt_target} INTERFACE IMPORTED)
    set_target_properties(${fmt_target} PROPERTIES INTERFACE_COMPILE_DEFINITIONS "FMT_HEADER_ONLY=1")
  endforeach()
endif()

# A C library under one name: the shared object, or, in a program that carries its own
# runtime (TEVO_STATIC_C_LIBS set on it), the static archive and the libraries it needs.
function(tevo_c_library name shared static_name)
  add_library(tevo::${name} INTERFACE IMPORTED)
  if(NOT TEVO_STATIC_RUNTIME)
    set_target_properties(tevo::${name} PROPERTIES INTERFACE_LINK_LIBRARIES "${shared}")
    return()
  endif()
  find_library(${name}_STATIC_ARCHIVE NAMES ${static_name} REQUIRED)
  set(static_build "$<BOOL:$<TARGET_PROPERTY:TEVO_STATIC_C_LIBS>>")
  set_target_properties(tevo::${name} PROPERTIES INTERFACE_LINK_LIBRARIES
    "$<$<NOT:${static_build}>:${shared}>;$<${static_build}:${${name}_STATIC_ARCHIVE};${ARGN}>")
endfunction()

# The C++ libraries that exist only as shared objects: a program linking one keeps the
# shared runtime, as one process must not hold two C++ runtimes.
set(TEVO_CXX_SHARED_LIBS date::date-tz GTest::gtest GTest::gmock GTest::gtest_main)

# Makes `program` carry its own runtime unless the option is off, the build is
# instrumented, or one of `libs` is a C++ shared library.
function(tevo_static_runtime program)
  if(NOT TEVO_STATIC_RUNTIME OR TEVO_SANITIZE)
    return()
  endif()
  foreach(lib IN LISTS ARGN)
    if(lib IN_LIST TEVO_CXX_SHARED_LIBS)
      return()
    endif()
  endforeach()
  target_link_options(${program} PRIVATE -static-libstdc++ -static-libgcc)
  set_target_properties(${program} PROPERTIES TEVO_STATIC_C_LIBS ON)
  set_property(GLOBAL APPEND PROPERTY TEVO_STATIC_PROGRAMS ${program})
endfunction()

# One status line: which programs came out static.
function(tevo_static_runtime_report)
  get_property(programs GLOBAL PROPERTY TEVO_STATIC_PROGRAMS)
  if(programs)
    list(JOIN programs " " names)
    message(STATUS "Programs with their own runtime and static C libraries: ${names}")
  else()
    message(STATUS "Programs with their own runtime and static C libraries: none")
  endif()
endfunction()
