# Cross-builds for 64-bit Windows with MinGW-w64 and the Universal C Runtime,
# as Debian's g++-mingw-w64-ucrt64 installs it (Debian 13 and newer),
# with POSIX threads and no -posix suffix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(cross_triplet x86_64-w64-mingw32ucrt)
set(cross_compiler_suffix "")
set(CMAKE_RC_COMPILER ${cross_triplet}-windres)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
