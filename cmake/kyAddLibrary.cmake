# ky_add_library(<name> <dir-name> SOURCES ... [LINKS ...])
#
# Creates the shared library lib<name>.so with hidden visibility, the export
# macro header <dir-name>Export.h (written by hand beside the sources), version
# and soversion, the alias ky::<name>, and install rules for it and its headers.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KY_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/kySDK")

function(ky_add_library name)
  cmake_parse_arguments(ARG "" "EXPORT_DEFINE" "SOURCES;HEADERS;LINKS;PRIVATE_LINKS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES} ${ARG_HEADERS})
  add_library(ky::${name} ALIAS ${name})
  target_compile_definitions(${name} PRIVATE ${ARG_EXPORT_DEFINE})
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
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
  install(FILES ${ARG_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kySDK)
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
