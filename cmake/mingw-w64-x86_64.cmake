# Cross-builds for 64-bit Windows with MinGW-w64 and Windows' old C runtime,
# msvcrt, as Debian's g++-mingw-w64-x86-64-posix installs it: the release's
# row windows-x86_64 in all but its C runtime, so the checks and the archive
# take that row, and its programs run as its row says.
include(${CMAKE_CURRENT_LIST_DIR}/ReleaseTargets.cmake)
set(LIIKUJA_TARGET windows-x86_64)
liikuja_release_target(${LIIKUJA_TARGET} cross)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(cross_triplet x86_64-w64-mingw32)
set(cross_compiler_suffix -posix)
set(cross_packages g++-mingw-w64-x86-64-posix,binutils-mingw-w64-x86-64)
set(CMAKE_RC_COMPILER ${cross_triplet}-windres)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
