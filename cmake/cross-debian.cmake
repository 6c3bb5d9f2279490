# What the cross toolchain files share. Each names the target's triplet in
# `cross_triplet`, the suffix of Debian's compiler variant, if any, in
# `cross_compiler_suffix`, how its programs run here, its row's `runs`
# column of release/targets, in `cross_runs`, and the Debian packages that
# build it, its row's `packages` column, in `cross_packages`.
set(CMAKE_C_COMPILER ${cross_triplet}-gcc${cross_compiler_suffix})
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++${cross_compiler_suffix})

# Before CMake looks for the compiler itself, whose error would not say what
# provides it.
find_program(LIIKUJA_CROSS_CXX_COMPILER ${CMAKE_CXX_COMPILER} NO_CMAKE_FIND_ROOT_PATH
             DOC "The cross compiler of the target's row of release/targets")
if(NOT LIIKUJA_CROSS_CXX_COMPILER)
  string(REPLACE "," ", " cross_missing "${cross_packages}")
  message(FATAL_ERROR "${CMAKE_CXX_COMPILER}, the compiler of ${LIIKUJA_TARGET}, is not installed: "
                      "install the Debian packages that build it: ${cross_missing}")
endif()

# Debian keeps the target's libraries and headers under /usr/<triplet>.
# Programs to run during the build come from the host.
set(cross_sysroot /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH ${cross_sysroot})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# How add_test and gtest_discover_tests start the target's programs, from
# `cross_runs`, unless CMAKE_CROSSCOMPILING_EMULATOR names another. Each
# program is found here by name, where it is installed; one that is not stays
# a name, which cmake/TestEmulator.cmake refuses once tests are built. A
# check's own project runs nothing.
get_property(cross_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND NOT cross_in_try_compile)
  if(cross_runs STREQUAL "wine")
    # The prefix is the build's own, and so is the home, where Wine and
    # fontconfig keep their caches and menus; the rest is what every run under
    # Wine is given. Debian keeps Wine's programs out of PATH.
    find_program(LIIKUJA_ENV env)
    find_program(LIIKUJA_EMULATOR_PROGRAM NAMES wine64 wine PATHS /usr/lib/wine
                 DOC "The program that runs the tests of a cross-build")
    file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/wine.env cross_wine_settings REGEX "^[A-Z_]+=")
    set(cross_home ${CMAKE_BINARY_DIR}/wine-home)
    file(MAKE_DIRECTORY ${cross_home})
    set(cross_emulator ${LIIKUJA_ENV} WINEPREFIX=${CMAKE_BINARY_DIR}/wine HOME=${cross_home}
                       XDG_CONFIG_HOME=${cross_home}/.config XDG_CACHE_HOME=${cross_home}/.cache
                       XDG_DATA_HOME=${cross_home}/.local/share ${cross_wine_settings}
                       ${LIIKUJA_EMULATOR_PROGRAM})
    list(TRANSFORM cross_emulator REPLACE "^LIIKUJA_ENV-NOTFOUND$" env)
    list(TRANSFORM cross_emulator REPLACE "^LIIKUJA_EMULATOR_PROGRAM-NOTFOUND$" wine64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${cross_emulator})
  elseif(cross_runs STREQUAL "native")
    # This machine's processor runs it, as x86-64 runs 32-bit x86, but this
    # system has not its libraries: the target's own loader starts it with
    # them (qemu-user's i386 hangs when such a program forks).
    file(GLOB cross_loader ${cross_sysroot}/lib/ld-linux*.so.*)
    if(NOT cross_loader)
      set(cross_loader ${cross_sysroot}/lib/ld-linux.so)
    endif()
    list(GET cross_loader 0 cross_loader)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${cross_loader} --library-path ${cross_sysroot}/lib)
  elseif(cross_runs MATCHES "^qemu-")
    # The target's dynamic loader and libraries, given as an option rather
    # than through QEMU_LD_PREFIX, so that a test may empty the program's
    # environment.
    find_program(LIIKUJA_EMULATOR_PROGRAM NAMES ${cross_runs} ${cross_runs}-static
                 DOC "The program that runs the tests of a cross-build")
    set(cross_qemu ${LIIKUJA_EMULATOR_PROGRAM})
    if(NOT cross_qemu)
      set(cross_qemu ${cross_runs})
    endif()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${cross_qemu} -L ${cross_sysroot})
  endif()
endif()
