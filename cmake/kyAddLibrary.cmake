# ky_add_library(<name> SUBSYSTEMS <folder>...
#                SOURCES <file>... [VERSION_HEADER <template>]
#                [INLINE_HEADERS <implementation/x.h>...]
#                [LINKS ...] [PRIVATE_LINKS ...])
#
# Creates the shared library lib<name>.so from SOURCES, paths relative to the
# calling list: the files of its subsystem folders (the .h files there are
# the public headers) and of platform/ (private, this platform's files).
# implementation/ and platform/ headers are reached as "implementation/x.h"
# and "platform/x.h".
#
# VERSION_HEADER names a template (x.h.in, in a subsystem folder) that
# configure_file turns into the public header x.h, with @PROJECT_VERSION@ and
# its parts filled in from project(): the version is typed in one place.
#
# INLINE_HEADERS names the implementation/ headers that public headers
# include for their inline code (template machinery, target-specific steps):
# they are installed as include/kySDK/implementation/x.h, so that the public
# headers compile for users too, who never name them. Configuring fails when
# a public or inline header includes an implementation/ header not listed.
#
# Public headers are installed flat into include/kySDK, and inside the build
# every subsystem folder (and the folder of the generated headers) is on the
# include path, so code and users write #include "kyString.h" whatever folder
# a header lives in. Sources are compiled in unity batches (kyBuildSpeed.cmake).
# With KY_WERROR a warning in the library's sources fails its build.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KY_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/kySDK")

function(ky_add_library name)
  cmake_parse_arguments(ARG "" "VERSION_HEADER" "SUBSYSTEMS;SOURCES;INLINE_HEADERS;LINKS;PRIVATE_LINKS" ${ARGN})
  set(generated_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
  set(headers)
  set(include_dirs "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>" "$<BUILD_INTERFACE:${generated_dir}>")
  foreach(folder IN LISTS ARG_SUBSYSTEMS)
    list(APPEND include_dirs "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/${folder}>")
  endforeach()
  foreach(file IN LISTS ARG_SOURCES)
    if(file MATCHES "^([^/]+)/[^/]+\\.h$" AND CMAKE_MATCH_1 IN_LIST ARG_SUBSYSTEMS)
      list(APPEND headers ${file})
    endif()
  endforeach()
  foreach(file IN LISTS headers ARG_INLINE_HEADERS)
    file(STRINGS "${file}" private_includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"implementation/")
    foreach(include IN LISTS private_includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" private_header "${include}")
      if(NOT private_header IN_LIST ARG_INLINE_HEADERS)
        message(FATAL_ERROR "${file} includes ${private_header}: list it under INLINE_HEADERS of ${name}")
      endif()
    endforeach()
  endforeach()
  if(ARG_VERSION_HEADER)
    get_filename_component(version_header "${ARG_VERSION_HEADER}" NAME_WLE)
    configure_file("${ARG_VERSION_HEADER}" "${generated_dir}/${version_header}" @ONLY)
    list(APPEND headers "${generated_dir}/${version_header}")
  endif()

  add_library(${name} SHARED ${ARG_SOURCES})
  add_library(ky::${name} ALIAS ${name})
  target_include_directories(${name} PUBLIC ${include_dirs}
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/kySDK>)
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR})
  ky_unity_build(${name} ${KY_UNITY_BUILD})
  if(KY_WERROR)
    target_compile_options(${name} PRIVATE -Werror)
  endif()
  install(TARGETS ${name} EXPORT kySDKTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kySDK)
  install(FILES ${ARG_INLINE_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kySDK/implementation)
endfunction()

# Called once at the end of the top-level list: the package files that let
# users write find_package(kySDK) and link ky::kyBase64 and the others, from
# the installed SDK (CMAKE_PREFIX_PATH=<prefix>) or from this build tree
# (CMAKE_PREFIX_PATH=<build dir>). Both configs come from
# cmake/kySDKConfig.cmake.in.
function(kyInstallPackage)
  set(template "${PROJECT_SOURCE_DIR}/cmake/kySDKConfig.cmake.in")
  set(install_config_dir "${CMAKE_CURRENT_BINARY_DIR}/install-config")

  install(EXPORT kySDKTargets NAMESPACE ky:: DESTINATION ${KY_INSTALL_CMAKEDIR})
  configure_package_config_file("${template}" "${install_config_dir}/kySDKConfig.cmake"
    INSTALL_DESTINATION ${KY_INSTALL_CMAKEDIR})
  write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/kySDKConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
  install(FILES "${install_config_dir}/kySDKConfig.cmake"
    "${CMAKE_CURRENT_BINARY_DIR}/kySDKConfigVersion.cmake" DESTINATION ${KY_INSTALL_CMAKEDIR})

  # The build tree as a package: the targets point at the build's libraries
  # and the source folders' headers.
  export(EXPORT kySDKTargets NAMESPACE ky:: FILE "${CMAKE_CURRENT_BINARY_DIR}/kySDKTargets.cmake")
  configure_package_config_file("${template}" "${CMAKE_CURRENT_BINARY_DIR}/kySDKConfig.cmake"
    INSTALL_DESTINATION "${CMAKE_CURRENT_BINARY_DIR}" INSTALL_PREFIX "${CMAKE_CURRENT_BINARY_DIR}")
endfunction()
