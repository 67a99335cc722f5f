# What the C# hosts of both bridges need, as one call:
#   ky_bridge_host_setup(<test prefix> <environment variable> [GNU_SANITIZER_ONLY])
# Finds mcs and mono (KY_MCS, KY_MONO); without them it adds the failing test
# <test prefix>.missing, so that a missing host is a failure rather than a
# silent gap in the suite. Sets <environment variable> to the environment the
# host tests run in and <environment variable>_ready to TRUE when the tests
# can run. An instrumented bridge needs the sanitizer runtimes loaded before
# mono's own libraries: GCC's libasan and libubsan, or clang's shared
# AddressSanitizer runtime, which carries the UndefinedBehaviorSanitizer
# handlers too. ThreadSanitizer cannot be preloaded into a program it did not
# start with, and the fuzz build's runtime is libFuzzer's: there the host
# tests are left out; with GNU_SANITIZER_ONLY, clang's sanitizer builds too.
function(ky_bridge_host_setup prefix out)
  cmake_parse_arguments(ARG "GNU_SANITIZER_ONLY" "" "" ${ARGN})
  set(${out}_ready FALSE PARENT_SCOPE)
  find_program(KY_MCS mcs)
  find_program(KY_MONO mono)
  if(NOT KY_MCS OR NOT KY_MONO)
    message(WARNING "mcs or mono not found (Debian mono-mcs, mono-runtime): the C# host tests fail")
    add_test(NAME ${prefix}.missing
      COMMAND "${CMAKE_COMMAND}" -E echo "mcs or mono not found: install mono-mcs and mono-runtime (scripts/setup.sh)")
    set_tests_properties(${prefix}.missing PROPERTIES WILL_FAIL TRUE)
    return()
  endif()
  if(KY_TSAN OR KY_BUILD_FUZZ OR (ARG_GNU_SANITIZER_ONLY AND KY_SANITIZE AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU"))
    message(STATUS "${prefix}: C# host tests left out in this sanitizer or fuzz build")
    return()
  endif()
  set(environment "")
  if(KY_SANITIZE)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libasan.so
        OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
      execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libubsan.so
        OUTPUT_VARIABLE ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
      set(preload "${asan}:${ubsan}")
    else()
      execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=libclang_rt.asan-x86_64.so
        OUTPUT_VARIABLE preload OUTPUT_STRIP_TRAILING_WHITESPACE)
    endif()
    # mono's own allocations stay reachable only through its collector's heap,
    # which the leak checker does not scan (a host that never releases a tree
    # passes it too): leaks are the GoogleTest suites' to find.
    list(APPEND environment "LD_PRELOAD=${preload}"
         "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1")
  endif()
  set(${out} "${environment}" PARENT_SCOPE)
  set(${out}_ready TRUE PARENT_SCOPE)
endfunction()
