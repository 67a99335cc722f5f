# Checks the include rule of docs/ARCHITECTURE.md against the tables of its
# section "## Include rule". Called as
#   cmake -D SOURCE_DIR=<dir> -D TABLE=<file.md> [-D EXPECTED=<file>] -P kyIncludeRule.cmake
#
# SOURCE_DIR holds one folder per library (source/kyBase, source/graph, ...),
# each with its subsystem folders. The section's table rows say:
#   | `<library>` | `<linked library>` ... |   the libraries a library links, and
#                                               so may include; in build order
#   | `<library>/<folder>` | `<x.h>` ... |      the library's subsystem folders in
#                                               build order, each with the headers
#                                               of later folders it may include
# A file may include a header of its own folder, of a folder before its own,
# of the private folders implementation/ and platform/, any of its row's
# headers, and any public header of a library its library links. implementation/
# includes anything of its library; platform/ includes the library's first
# folder (its core), the private folders and its row's headers. Headers
# resolve by file name (x.h.in stands for the generated x.h) within the
# library first, then in the other libraries; names that resolve to none
# (the standard and system headers) are not checked.
#
# Each offence is reported as "<path below SOURCE_DIR>:<line>: <header> (<why>)".
# Without EXPECTED the check fails when there is any; with EXPECTED it fails
# unless the offences are exactly the lines of that file (used on a fixture,
# so that a rule that stops matching is noticed).
cmake_minimum_required(VERSION 3.20)
foreach(input SOURCE_DIR TABLE)
  if(NOT EXISTS "${${input}}")
    message(FATAL_ERROR "kyIncludeRule: ${input} '${${input}}' does not exist")
  endif()
  get_filename_component(${input} "${${input}}" ABSOLUTE)
endforeach()

# --- The tables -------------------------------------------------------------
file(STRINGS "${TABLE}" table_lines)
set(in_section FALSE)
set(libraries "")
foreach(line IN LISTS table_lines)
  if(line MATCHES "^## ")
    if(line MATCHES "^## Include rule[ \t]*$")
      set(in_section TRUE)
    else()
      set(in_section FALSE)
    endif()
    continue()
  endif()
  if(NOT in_section OR NOT line MATCHES "^\\|[ \t]*`([A-Za-z0-9_]+)(/([A-Za-z0-9_]+))?`[ \t]*\\|([^|]*)\\|")
    continue()
  endif()
  set(library "${CMAKE_MATCH_1}")
  set(folder "${CMAKE_MATCH_3}")
  set(cell "${CMAKE_MATCH_4}")
  string(REGEX MATCHALL "`[^`]+`" names "${cell}")
  string(REPLACE "`" "" names "${names}")
  if(folder STREQUAL "")
    list(APPEND libraries "${library}")
    set(links_${library} ${names})
  else()
    if(NOT folder MATCHES "^(implementation|platform)$")
      list(APPEND order_${library} "${folder}")
    endif()
    set(extra_${library}_${folder} ${names})
  endif()
endforeach()
if(NOT libraries)
  message(FATAL_ERROR "kyIncludeRule: no library rows in the section \"## Include rule\" of ${TABLE}")
endif()

# --- Where every header lives -------------------------------------------------
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES false
  "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.h.in" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.inl" "${SOURCE_DIR}/*.c"
  "${SOURCE_DIR}/*.cpp")
list(SORT files)
set(sources "")
set(private_files "")
foreach(file IN LISTS files)
  if(NOT file MATCHES "^([^/]+)/([^/]+)/(.+)$")
    continue() # a file beside the folders (CMakeLists and the like)
  endif()
  set(library "${CMAKE_MATCH_1}")
  set(folder "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "\\.in$" "" name "${CMAKE_MATCH_3}")
  if(NOT library IN_LIST libraries)
    message(FATAL_ERROR "kyIncludeRule: the library folder '${library}' has no row in ${TABLE}")
  endif()
  if(NOT order_${library})
    message(FATAL_ERROR "kyIncludeRule: the library '${library}' has no folder rows in ${TABLE}")
  endif()
  list(APPEND sources "${file}")
  # By path below the library (for "implementation/x.h").
  set("at_${library}_${folder}/${name}" "${library};${folder}")
  if(folder MATCHES "^(implementation|platform)$")
    list(APPEND private_files "${library}/${folder}/${name}")
    continue()
  endif()
  if(NOT folder IN_LIST order_${library})
    message(FATAL_ERROR "kyIncludeRule: the folder '${library}/${folder}' has no row in ${TABLE}")
  endif()
  # By name, in the library and overall; public headers first.
  get_filename_component(base "${name}" NAME)
  set("named_${library}_${base}" "${library};${folder}")
  if(NOT DEFINED "named__${base}")
    set("named__${base}" "${library};${folder}")
  endif()
endforeach()
foreach(file IN LISTS private_files)
  string(REGEX MATCH "^([^/]+)/([^/]+)/" unused "${file}")
  set(library "${CMAKE_MATCH_1}")
  set(folder "${CMAKE_MATCH_2}")
  get_filename_component(base "${file}" NAME)
  if(NOT DEFINED "named_${library}_${base}")
    set("named_${library}_${base}" "${library};${folder}")
  endif()
endforeach()

# --- The check ----------------------------------------------------------------
set(offences "")
foreach(file IN LISTS sources)
  string(REGEX MATCH "^([^/]+)/([^/]+)/" unused "${file}")
  set(library "${CMAKE_MATCH_1}")
  set(folder "${CMAKE_MATCH_2}")
  list(FIND order_${library} "${folder}" own_position)
  list(GET order_${library} 0 first_folder)
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^>\"]+[>\"]")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*$" "\\1" header "${include}")
    get_filename_component(base "${header}" NAME)
    set(where "")
    if(header MATCHES "/")
      foreach(candidate IN ITEMS "${library}" ${libraries})
        if(DEFINED at_${candidate}_${header})
          set(where "${at_${candidate}_${header}}")
          break()
        endif()
      endforeach()
    elseif(DEFINED named_${library}_${base})
      set(where "${named_${library}_${base}}")
    elseif(DEFINED named__${base})
      set(where "${named__${base}}")
    endif()
    if(where STREQUAL "")
      continue()
    endif()
    list(GET where 0 to_library)
    list(GET where 1 to_folder)
    set(why "")
    if(NOT to_library STREQUAL library)
      if(NOT to_library IN_LIST links_${library})
        set(why "${library} does not link ${to_library}")
      elseif(to_folder MATCHES "^(implementation|platform)$")
        set(why "${to_folder}/ is private to ${to_library}")
      endif()
    elseif(to_folder STREQUAL folder OR to_folder MATCHES "^(implementation|platform)$"
           OR folder STREQUAL "implementation" OR base IN_LIST extra_${library}_${folder})
    elseif(folder STREQUAL "platform")
      if(NOT to_folder STREQUAL first_folder)
        set(why "platform/ includes only ${first_folder}/ and the private folders")
      endif()
    else()
      list(FIND order_${library} "${to_folder}" to_position)
      if(to_position GREATER own_position)
        set(why "${folder}/ comes before ${to_folder}/")
      endif()
    endif()
    if(why STREQUAL "")
      continue()
    endif()
    # The line number, looked up only for an offence.
    file(READ "${SOURCE_DIR}/${file}" content)
    string(FIND "${content}" "${include}" at)
    string(SUBSTRING "${content}" 0 ${at} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks number)
    math(EXPR number "${number} + 1")
    list(APPEND offences "${file}:${number}: ${header} (${why})")
  endforeach()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/kyRuleReport.cmake")
ky_rule_report(kyIncludeRule "${offences}" "include(s) against the include rule of ${TABLE} \
(include a lower folder's header, or name the header in the folder's row)")
