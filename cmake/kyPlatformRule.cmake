# Checks the platform-layer rule of docs/ARCHITECTURE.md: outside platform/
# folders, no file under SOURCE_DIR includes a POSIX, Linux or compiler-runtime
# header, names a pthread type, constant or function, or calls one of the
# common POSIX interfaces by name. Called as
#   cmake -D SOURCE_DIR=<dir> [-D EXPECTED=<file>] -P kyPlatformRule.cmake
#
# Each offence is reported as "<path below SOURCE_DIR>:<line>: <what>". Without
# EXPECTED the check fails when there is any; with EXPECTED it fails unless
# the offences are exactly the lines of that file (used on a fixture, so that a
# rule that stops matching is noticed).
#
# Comment lines are skipped, and calls are looked for before any "//" comment;
# the standard C and C++ headers (<ctime>, <csignal>, <cerrno>, ...) are allowed.
if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "kyPlatformRule: SOURCE_DIR '${SOURCE_DIR}' is not a folder")
endif()

set(headers
  "pthread\\.h|unistd\\.h|dlfcn\\.h|fcntl\\.h|signal\\.h|dirent\\.h|semaphore\\.h|sched\\.h|netdb\\.h"
  "|ifaddrs\\.h|poll\\.h|termios\\.h|syscall\\.h|execinfo\\.h|link\\.h|elf\\.h|ucontext\\.h|pwd\\.h|grp\\.h"
  "|spawn\\.h|libgen\\.h|strings\\.h|glob\\.h|fnmatch\\.h|langinfo\\.h|iconv\\.h|malloc\\.h|alloca\\.h"
  "|features\\.h|endian\\.h|byteswap\\.h|mntent\\.h|utmp\\.h|aio\\.h|mqueue\\.h|cxxabi\\.h|cpuid\\.h"
  "|(sys|netinet|arpa|net|linux|asm|bits)/[^>]*")
string(JOIN "" headers ${headers})
set(include_rule "^[ \t]*#[ \t]*include[ \t]*<(${headers})>")
set(calls
  "sem_(init|destroy|wait|trywait|timedwait|post)|clock_gettime|strerror_r|syscall"
  "|dl(open|sym|addr|close|error)|sigaction|sigaltstack|sysconf|getpid|gettid|backtrace")
string(JOIN "" calls ${calls})
# Members (after "." or "->") are not the platform's.
set(member "(^|[^A-Za-z0-9_.>]|[^-]>)")
set(call_rule "${member}(${calls})[ \t]*\\(")
set(name_rule "${member}(pthread_[A-Za-z0-9_]+|PTHREAD_[A-Z0-9_]+)([^A-Za-z0-9_]|$)")

file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" LIST_DIRECTORIES false
  "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.inl" "${SOURCE_DIR}/*.c" "${SOURCE_DIR}/*.cpp")
list(SORT files)

set(offences "")
foreach(file IN LISTS files)
  if(file MATCHES "(^|/)platform/")
    continue()
  endif()
  file(READ "${SOURCE_DIR}/${file}" content)
  # Most files hold neither an include nor a call of the lists: one search of
  # the whole text clears them.
  if(NOT content MATCHES "#[ \t]*include[ \t]*<(${headers})>" AND NOT content MATCHES "(${calls})[ \t]*\\("
     AND NOT content MATCHES "pthread_|PTHREAD_")
    continue()
  endif()
  # Characters that CMake lists treat specially are masked before splitting
  # into lines, so that every element is one line.
  string(REPLACE "\\" "<bs>" content "${content}")
  string(REPLACE ";" "<semi>" content "${content}")
  string(REPLACE "[" "<lb>" content "${content}")
  string(REPLACE "]" "<rb>" content "${content}")
  string(REPLACE "\n" ";" lines "${content}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*(//|/\\*|\\*)")
      continue()
    endif()
    if(line MATCHES "${include_rule}")
      list(APPEND offences "${file}:${number}: <${CMAKE_MATCH_1}>")
      continue()
    endif()
    string(REGEX REPLACE "//.*$" "" code "${line}")
    if(code MATCHES "${name_rule}")
      list(APPEND offences "${file}:${number}: ${CMAKE_MATCH_2}")
    elseif(code MATCHES "${call_rule}")
      list(APPEND offences "${file}:${number}: ${CMAKE_MATCH_2}()")
    endif()
  endforeach()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/kyRuleReport.cmake")
ky_rule_report(kyPlatformRule "${offences}"
  "platform header(s) or call(s) outside platform/ (move them behind a platform/kyPlatformX.h header)")
