# ky_add_tests(<target> LIBRARY <library> SOURCES <file>... [LINKS ...]
#              [ISOLATED <suite>...] [LOCKED <suite>... RESOURCE_LOCK <name>])
#
# One GoogleTest executable per subsystem folder of a library's tests, built
# from SOURCES (paths relative to the calling list, whose folder holds the
# shared test helpers and data/).
#
# CTest runs one process per batch of up to KY_TEST_BATCH_SIZE test suites
# (kyGTestSuites.cmake lists them after each build), not one per test case:
# starting a sanitized process costs more than most suites take. Suites named
# under ISOLATED, whose cases change process-wide state that the next case
# would see or take seconds each, run one process per case; suites under
# LOCKED run one process each and hold RESOURCE_LOCK.
#
# The test executables of one library share one precompiled header
# (GoogleTest, the standard headers and the library headers most tests
# include), compiled once (KY_PRECOMPILE_HEADERS). KY_UNITY_BUILD_TESTS
# compiles them in unity batches (kyBuildSpeed.cmake).
find_package(GTest REQUIRED)

set(KY_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/kyGTestSuites.cmake")
# The lists are written after each link; a changed script reconfigures, and
# its hash on the command line then relinks the executables so that every
# list is written again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${KY_TEST_SUITES_SCRIPT}")
file(MD5 "${KY_TEST_SUITES_SCRIPT}" KY_TEST_SUITES_SCRIPT_HASH)

# The environment every test of this build runs in. Under ThreadSanitizer
# Mesa's software rasteriser draws on the calling thread (LP_NUM_THREADS=0):
# its worker threads are not instrumented, so their hand-overs would show as
# races inside the driver, while the SDK's own code stays fully checked.
set(KY_TEST_ENVIRONMENT "")
if(KY_TSAN)
  list(APPEND KY_TEST_ENVIRONMENT "LP_NUM_THREADS=0")
endif()

# What the shared precompiled header of a library's tests holds.
set(KY_TEST_PRECOMPILED_HEADERS
  <gtest/gtest.h>
  <algorithm> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
  <functional> <memory> <mutex> <string> <thread> <vector>)

# The settings every test object of a library is compiled with; the
# precompiled header is only used when they match.
function(_ky_test_compile_settings target library)
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_definitions(${target} PRIVATE
    KY_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  target_link_libraries(${target} PRIVATE ${library} GTest::gtest)
  # The executables are position-independent by the compiler's default, and
  # the precompiled header must be built the same way.
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  # The rows of case tables derive from kyTestSupport::NamedRow and are
  # written with its name first, without braces of their own around it;
  # clang asks for those braces.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE -Wno-missing-braces)
  endif()
  # The tests' own code is compiled for build speed; the code under test
  # keeps the optimisation of its library.
  if(KY_SANITIZE OR KY_TSAN)
    target_compile_options(${target} PRIVATE
      $<$<CONFIG:RelWithDebInfo,Release>:${KY_SANITIZE_TEST_OPTIMIZATION}>)
  endif()
  # The undefined-behaviour checks stay on the libraries, where the code under
  # test runs; on the tests' own code (GoogleTest's macros above all) they
  # cost over a third of the suite's compile time (KY_SANITIZE_TEST_UNDEFINED).
  # AddressSanitizer stays on both.
  if(KY_SANITIZE AND NOT KY_SANITIZE_TEST_UNDEFINED)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

# The object library that compiles a library's shared precompiled header;
# created by the first ky_add_tests call for that library.
function(_ky_test_pch_target library headers out_var)
  string(MAKE_C_IDENTIFIER "${library}" id)
  set(pch_target "kyTestPCH_${id}")
  if(NOT TARGET ${pch_target})
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${pch_target}.cpp")
    file(CONFIGURE OUTPUT "${stub}" CONTENT "// Compiles the shared precompiled header of the tests.\n")
    add_library(${pch_target} OBJECT "${stub}")
    _ky_test_compile_settings(${pch_target} ${library})
    target_precompile_headers(${pch_target} PRIVATE ${KY_TEST_PRECOMPILED_HEADERS} ${headers})
  endif()
  set(${out_var} ${pch_target} PARENT_SCOPE)
endfunction()

# ky_add_tests(... PRECOMPILED <header>...) adds the library's common headers
# (by name, e.g. "kyString.h") to its tests' precompiled header; the first
# call for a library decides them.
function(ky_add_tests target)
  cmake_parse_arguments(ARG "" "LIBRARY;RESOURCE_LOCK" "SOURCES;LINKS;ISOLATED;PRECOMPILED;LOCKED" ${ARGN})
  # Every test executable tells the leak checker which allocations of the
  # libraries the SDK calls to look past (tests/kyLeakSuppressions.cpp).
  add_executable(${target} ${ARG_SOURCES} "${PROJECT_SOURCE_DIR}/tests/kyLeakSuppressions.cpp")
  _ky_test_compile_settings(${target} ${ARG_LIBRARY})
  target_link_libraries(${target} PRIVATE ${ARG_LINKS} GTest::gtest_main)
  ky_unity_build(${target} ${KY_UNITY_BUILD_TESTS})
  if(KY_PRECOMPILE_HEADERS)
    _ky_test_pch_target(${ARG_LIBRARY} "${ARG_PRECOMPILED}" pch_target)
    target_precompile_headers(${target} REUSE_FROM ${pch_target})
  endif()

  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "OUTPUT=${list_file}" -D "ISOLATED=${ARG_ISOLATED}"
            -D "LOCKED=${ARG_LOCKED}" -D "RESOURCE_LOCK=${ARG_RESOURCE_LOCK}"
            -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
            -D "ENVIRONMENT=${KY_TEST_ENVIRONMENT}"
            -D "BATCH=${KY_TEST_BATCH_SIZE}" -D "SCRIPT_HASH=${KY_TEST_SUITES_SCRIPT_HASH}"
            -P "${KY_TEST_SUITES_SCRIPT}"
    BYPRODUCTS "${list_file}"
    VERBATIM)
  # CTest reads the list only once the executable has been built, so that
  # `ctest -R` also runs in a tree where only some executables are.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
  file(CONFIGURE OUTPUT "${include_file}" CONTENT "if(EXISTS [==[${list_file}]==])\n  include([==[${list_file}]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
