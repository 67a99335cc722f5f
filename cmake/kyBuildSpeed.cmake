# Build-speed switches shared by the libraries and the test executables.
#
# ky_unity_build(<target> <ON|OFF>)
#   Compiles the target's sources in unity batches of KY_UNITY_BATCH_SIZE
#   files (one translation unit per batch), so that the headers every file
#   includes are parsed once per batch instead of once per file. Batches
#   follow the order of the source list, so the files of one subsystem folder
#   share batches. Files compiled together share one namespace scope: names
#   in anonymous namespaces and static functions must differ between the
#   files of a target, and helpers used by several files belong in one shared
#   header (implementation/ for a library).
#   The libraries pass KY_UNITY_BUILD, the test executables
#   KY_UNITY_BUILD_TESTS.
function(ky_unity_build target enabled)
  if(enabled)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${KY_UNITY_BATCH_SIZE})
  else()
    set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  endif()
endfunction()
