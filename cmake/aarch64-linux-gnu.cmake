# Cross-builds for 64-bit ARM Linux, as Debian's g++-aarch64-linux-gnu installs it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(cross_triplet aarch64-linux-gnu)
set(cross_compiler_suffix "")
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
