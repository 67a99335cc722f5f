# The ending the source rules share (kyPlatformRule.cmake, kyIncludeRule.cmake):
# each offence printed as a line; then, when the script was given EXPECTED, a
# failure unless the offences are exactly that file's lines (a fixture with
# known offences, so that a rule that stops matching is noticed), else a
# failure naming the count and summary when there is any offence.
function(ky_rule_report rule offences summary)
  foreach(offence IN LISTS offences)
    message("${offence}")
  endforeach()
  if(DEFINED EXPECTED)
    file(STRINGS "${EXPECTED}" expected)
    if(NOT offences STREQUAL expected)
      string(REPLACE ";" "\n  " wanted "${expected}")
      message(FATAL_ERROR "${rule}: the offences above differ from ${EXPECTED}:\n  ${wanted}")
    endif()
  elseif(offences)
    list(LENGTH offences count)
    message(FATAL_ERROR "${rule}: ${count} ${summary}")
  endif()
endfunction()
