# Cross-builds with Debian's compilers for a target of the release's table,
# release/targets, named in LIIKUJA_TARGET (linux-armv7, say): the system and
# processor from its name, and the compilers' triplet and how its programs
# run here, and so the tests' emulator, from its row.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LIIKUJA_TARGET)
include(${CMAKE_CURRENT_LIST_DIR}/ReleaseTargets.cmake)
liikuja_release_target("${LIIKUJA_TARGET}" cross)
if(NOT LIIKUJA_TARGET OR cross_triplet STREQUAL "-")
  message(FATAL_ERROR "LIIKUJA_TARGET names no cross-built target of release/targets: \"${LIIKUJA_TARGET}\"")
endif()
string(REGEX MATCH "^([a-z]+)-(.+)$" target "${LIIKUJA_TARGET}")
set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_MATCH_2})
if(CMAKE_MATCH_1 STREQUAL "windows")
  set(CMAKE_SYSTEM_NAME Windows)
  set(CMAKE_RC_COMPILER ${cross_triplet}-windres)
else()
  set(CMAKE_SYSTEM_NAME Linux)
endif()
set(cross_compiler_suffix "")
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
