# ky_add_tests(<target> LIBRARY <library> SOURCES <file>... [LINKS ...]
#              [ISOLATED <suite>...])
#
# One GoogleTest executable per subsystem folder of a library's tests, built
# from SOURCES (paths relative to the calling list, whose folder holds the
# shared test helpers and data/).
#
# CTest runs one process per test suite (kyGTestSuites.cmake lists them after
# each build), not one per test case: starting a sanitized process costs more
# than most tests. Suites named under ISOLATED, whose cases change
# process-wide state that the next case would see, run one process per case.
find_package(GTest REQUIRED)

set(KY_TEST_SUITES_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/kyGTestSuites.cmake")

function(ky_add_tests target)
  cmake_parse_arguments(ARG "" "LIBRARY" "SOURCES;LINKS;ISOLATED" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  # Test files build in unity batches: each keeps its helpers in an anonymous
  # namespace under names of its own, and no using or macro reaches past it.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
  target_include_directories(${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_definitions(${target} PRIVATE
    KY_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARY} ${ARG_LINKS}
    GTest::gtest GTest::gtest_main)
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" -D "EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "OUTPUT=${list_file}" -D "ISOLATED=${ARG_ISOLATED}"
            -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}"
            -P "${KY_TEST_SUITES_SCRIPT}"
    BYPRODUCTS "${list_file}"
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${list_file}")
endfunction()
