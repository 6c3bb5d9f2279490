# Cross-builds with Debian's compilers for a target of the release's table,
# release/targets, named in LIIKUJA_TARGET (linux-armv7, say): the system and
# processor from its name, and the compilers' triplet and how its programs
# run here from its row.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LIIKUJA_TARGET)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../release/targets row REGEX "^${LIIKUJA_TARGET}[ \t]")
if(NOT LIIKUJA_TARGET OR NOT row)
  message(FATAL_ERROR "LIIKUJA_TARGET names no target of release/targets: \"${LIIKUJA_TARGET}\"")
endif()
string(REGEX REPLACE "[ \t]+" ";" row "${row}")
list(GET row 3 cross_triplet)
list(GET row 5 cross_runs)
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

# How the tests start its programs: cmake/TestEmulator.cmake reads it.
set(LIIKUJA_TARGET_RUNS ${cross_runs})
