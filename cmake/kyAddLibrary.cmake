# ky_add_library(<name> EXPORT_DEFINE <macro> SUBSYSTEMS <folder>...
#                SOURCES <file>... [LINKS ...] [PRIVATE_LINKS ...])
#
# Creates the shared library lib<name>.so from SOURCES, paths relative to the
# calling list: the files of its subsystem folders (the .h files there are
# the public headers) and of platform/ (private, this platform's files).
# implementation/ and platform/ headers are reached as "implementation/x.h"
# and "platform/x.h".
#
# Public headers are installed flat into include/kySDK, and inside the build
# every subsystem folder is on the include path, so code and users write
# #include "kyString.h" whatever folder a header lives in.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KY_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/kySDK")

function(ky_add_library name)
  cmake_parse_arguments(ARG "" "EXPORT_DEFINE" "SUBSYSTEMS;SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  set(headers)
  set(include_dirs "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>")
  foreach(folder IN LISTS ARG_SUBSYSTEMS)
    list(APPEND include_dirs "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/${folder}>")
  endforeach()
  foreach(file IN LISTS ARG_SOURCES)
    if(file MATCHES "^([^/]+)/[^/]+\\.h$" AND CMAKE_MATCH_1 IN_LIST ARG_SUBSYSTEMS)
      list(APPEND headers ${file})
    endif()
  endforeach()

  add_library(${name} SHARED ${ARG_SOURCES})
  add_library(ky::${name} ALIAS ${name})
  target_compile_definitions(${name} PRIVATE ${ARG_EXPORT_DEFINE})
  target_include_directories(${name} PUBLIC ${include_dirs}
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kySDK>)
  if(ARG_LINKS)
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  endif()
  if(ARG_PRIVATE_LINKS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_LINKS})
  endif()
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  install(TARGETS ${name} EXPORT kySDKTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kySDK)
endfunction()

# Called once at the end of the top-level list: the package files that let
# users write find_package(kySDK) and link ky::kyBase64 and the others.
function(kyInstallPackage)
  install(EXPORT kySDKTargets NAMESPACE ky:: DESTINATION ${KY_INSTALL_CMAKEDIR})
  file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/kySDKConfig.cmake.in"
    "@PACKAGE_INIT@\ninclude(CMakeFindDependencyMacro)\nfind_dependency(Threads)\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/kySDKTargets.cmake\")\n")
  configure_package_config_file("${CMAKE_CURRENT_BINARY_DIR}/kySDKConfig.cmake.in"
    "${CMAKE_CURRENT_BINARY_DIR}/kySDKConfig.cmake" INSTALL_DESTINATION ${KY_INSTALL_CMAKEDIR})
  write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/kySDKConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/kySDKConfig.cmake"
    "${CMAKE_CURRENT_BINARY_DIR}/kySDKConfigVersion.cmake" DESTINATION ${KY_INSTALL_CMAKEDIR})
endfunction()
