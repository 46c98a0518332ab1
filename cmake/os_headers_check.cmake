cmake_minimum_required(VERSION 3.25)
# Fails when a source outside platform/, classlib/ and setup/ (and the logger) includes <unistd.h>, <fcntl.h> or a
# <sys/...> header: raw OS calls belong in platform/. Tests and test support are passed over.
# cmake -DROOT=<source tree> -P os_headers_check.cmake
file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/*.cpp ${ROOT}/*.hpp)
set(bad "")
foreach(f IN LISTS sources)
  if(f MATCHES "^(platform|classlib|setup|build[^/]*)/" OR f MATCHES "_test\\.(cpp|hpp)$"
     OR f MATCHES "(^|/)testing/" OR f MATCHES "test_(util|support)")
    continue()
  endif()
  # The logger lies below platform/ and keeps its one-write(2)-per-line appends to a 0644 file.
  if(f STREQUAL "base/log.cpp")
    continue()
  endif()
  file(STRINGS ${ROOT}/${f} hits REGEX "^#include <(unistd\\.h|fcntl\\.h|sys/[a-z_/]+\\.h)>")
  if(hits)
    list(APPEND bad ${f})
  endif()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "OS headers outside platform/ (move the calls into platform/):\n  ${text}")
endif()
