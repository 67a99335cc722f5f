# Run after a test executable is built: lists its test suites and writes the
# CTest file that registers them. Called as
#   cmake -D EXECUTABLE=... -D OUTPUT=... -D ISOLATED=a;b [-D LOCKED=c;d -D RESOURCE_LOCK=name]
#         -D WORKING_DIRECTORY=... [-D ENVIRONMENT=NAME=value;...] [-D BATCH=n]
#         -P kyGTestSuites.cmake
#
# Suites run in batches of up to BATCH consecutive suites per process (default
# 1: one process per suite): starting a sanitized process costs about half a
# second of CPU, more than most suites take. A batch is named after its suites
# joined by "+", so `ctest -R <suite>` still finds it. Suites named in LOCKED
# hold RESOURCE_LOCK and run one process each: what they leave behind in the
# process (pipes still waiting under a name) would show in the next one.
# Suites named in ISOLATED, whose cases change process-wide state that the
# next case would see or take seconds each, run one process per case.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${EXECUTABLE}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${errors}")
endif()
if(NOT DEFINED BATCH OR NOT BATCH MATCHES "^[1-9][0-9]*$")
  set(BATCH 1)
endif()

get_filename_component(exe_name "${EXECUTABLE}" NAME)
# Every test's environment property (empty without one).
set(environment_property "")
if(NOT ENVIRONMENT STREQUAL "")
  set(environment_property " ENVIRONMENT [==[${ENVIRONMENT}]==]")
endif()
set(lock_property "")
if(NOT RESOURCE_LOCK STREQUAL "")
  set(lock_property " RESOURCE_LOCK [=[${RESOURCE_LOCK}]=]")
endif()

set(script "")
# The batch of plain suites being filled; a locked suite runs alone.
set(plain_batch "")

# Appends the test that runs the suites given after <locked> in one process.
function(_ky_add_batch locked)
  string(REPLACE ";" "+" name "${ARGN}")
  string(REPLACE ";" ".*:" filter "${ARGN}")
  set(properties "WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]${environment_property}")
  if(locked)
    string(APPEND properties "${lock_property}")
  endif()
  string(APPEND script
    "add_test([=[${exe_name}.${name}]=] [==[${EXECUTABLE}]==] [=[--gtest_filter=${filter}.*]=])\n"
    "set_tests_properties([=[${exe_name}.${name}]=] PROPERTIES ${properties})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(isolated -1)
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
    # A parameterised suite "Prefix/Suite" is named by its plain name in the lists.
    string(REGEX REPLACE "^[^/]*/" "" plain_suite "${suite}")
    list(FIND ISOLATED "${plain_suite}" isolated)
    list(FIND LOCKED "${plain_suite}" locked)
    if(NOT isolated EQUAL -1)
      continue()
    endif()
    if(NOT locked EQUAL -1 AND NOT RESOURCE_LOCK STREQUAL "")
      _ky_add_batch(TRUE "${suite}")
    else()
      list(APPEND plain_batch "${suite}")
      list(LENGTH plain_batch count)
      if(count GREATER_EQUAL BATCH)
        _ky_add_batch(FALSE ${plain_batch})
        set(plain_batch "")
      endif()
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
if(NOT plain_batch STREQUAL "")
  _ky_add_batch(FALSE ${plain_batch})
endif()
file(WRITE "${OUTPUT}" "${script}")
