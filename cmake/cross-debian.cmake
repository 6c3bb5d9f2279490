# What the cross toolchain files share. Each names the target's triplet in
# `cross_triplet`, and the suffix of Debian's compiler variant, if any, in
# `cross_compiler_suffix`.
set(CMAKE_C_COMPILER ${cross_triplet}-gcc${cross_compiler_suffix})
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++${cross_compiler_suffix})

# Debian keeps the target's libraries and headers under /usr/<triplet>.
# Programs to run during the build come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
