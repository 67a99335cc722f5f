# Checks that the dynamic symbols a library defines are exactly the names of
# a list file (one per line, "#" lines are comments), and that none is a C++
# (decorated) name. Called as
#   cmake -D LIBRARY=<lib.so> -D NM=<nm> -D EXPECTED=<list> -P kyBridgeExportCheck.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed (${result}): ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(defined "")
foreach(line IN LISTS lines)
  # "<address> <kind> <name>"; the name is the last field.
  if(line MATCHES "([^ ]+)$")
    list(APPEND defined "${CMAKE_MATCH_1}")
  endif()
endforeach()

file(STRINGS "${EXPECTED}" expected REGEX "^[^#]")
list(SORT defined)
list(SORT expected)

set(failures "")
foreach(name IN LISTS defined)
  if(name MATCHES "^_Z")
    list(APPEND failures "C++ symbol exported: ${name}")
  elseif(NOT name IN_LIST expected)
    list(APPEND failures "exported but not in the list: ${name}")
  endif()
endforeach()
foreach(name IN LISTS expected)
  if(NOT name IN_LIST defined)
    list(APPEND failures "listed but not exported: ${name}")
  endif()
endforeach()
list(LENGTH defined count)
if(failures)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "kyBridgeExportCheck: ${LIBRARY}:\n  ${text}")
endif()
message(STATUS "kyBridgeExportCheck: ${count} exports, as listed")
