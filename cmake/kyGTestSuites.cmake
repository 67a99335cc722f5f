# Run after a test executable is built: lists its test suites and writes the
# CTest file that registers one test per suite (or, for the suites named in
# ISOLATED, one per test case). Called as
#   cmake -D EXECUTABLE=... -D OUTPUT=... -D ISOLATED=a;b [-D LOCKED=c;d -D RESOURCE_LOCK=name]
#         -D WORKING_DIRECTORY=... [-D ENVIRONMENT=NAME=value;...] -P kyGTestSuites.cmake
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${errors}")
endif()

get_filename_component(exe_name "${EXECUTABLE}" NAME)
# Every test's environment property (empty without one).
set(environment_property "")
if(NOT ENVIRONMENT STREQUAL "")
  set(environment_property " ENVIRONMENT [==[${ENVIRONMENT}]==]")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suite "")
foreach(line IN LISTS lines)
  # Strip the "# TypeParam = ..." / "# GetParam() = ..." comments.
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line STREQUAL "")
    continue()
  endif()
  if(line MATCHES "^[^ ].*\\.$")
    string(REGEX REPLACE "\\.$" "" suite "${line}")
    # Disabled suites are not run.
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite "")
      continue()
    endif()
    # A parameterised suite "Prefix/Suite" runs as one test under its own name.
    string(REGEX REPLACE "^[^/]*/" "" plain_suite "${suite}")
    list(FIND ISOLATED "${plain_suite}" isolated)
    list(FIND LOCKED "${plain_suite}" locked)
    set(lock_property "")
    if(NOT locked EQUAL -1 AND NOT RESOURCE_LOCK STREQUAL "")
      set(lock_property " RESOURCE_LOCK [=[${RESOURCE_LOCK}]=]")
    endif()
    if(isolated EQUAL -1)
      string(APPEND script
        "add_test([=[${exe_name}.${suite}]=] [==[${EXECUTABLE}]==] [=[--gtest_filter=${suite}.*]=])\n"
        "set_tests_properties([=[${exe_name}.${suite}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]${lock_property}${environment_property})\n")
    endif()
  elseif(line MATCHES "^ " AND NOT suite STREQUAL "" AND NOT isolated EQUAL -1)
    string(STRIP "${line}" test_name)
    if(test_name MATCHES "^DISABLED_")
      continue()
    endif()
    string(APPEND script
      "add_test([=[${exe_name}.${suite}.${test_name}]=] [==[${EXECUTABLE}]==] [=[--gtest_filter=${suite}.${test_name}]=])\n"
      "set_tests_properties([=[${exe_name}.${suite}.${test_name}]=] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\] [0-9]+ test]==]${environment_property})\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
