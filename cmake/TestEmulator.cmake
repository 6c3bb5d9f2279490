# How the tests start what a cross-build makes: through the emulator named in
# CMAKE_CROSSCOMPILING_EMULATOR, or else through Wine for Windows and qemu-user
# for Linux on another architecture. Each is found by name where it is
# installed; the emulator goes in with its full path, since the tests exec it
# without searching PATH.

set(emulator_before "")
set(emulator_after "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(emulator_after ${CMAKE_CROSSCOMPILING_EMULATOR})
  list(GET emulator_after 0 emulator_names)
  list(REMOVE_AT emulator_after 0)
elseif(WIN32)
  # The prefix is the build's own. Wine's debug output would go to the tests'
  # standard error, and its offers to install .NET and Gecko wait for an answer.
  find_program(LIIKUJA_ENV env REQUIRED)
  set(emulator_before ${LIIKUJA_ENV} WINEPREFIX=${PROJECT_BINARY_DIR}/wine WINEDEBUG=-all
                      WINEDLLOVERRIDES=mscoree,mshtml=)
  set(emulator_names wine64 wine)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(emulator_names qemu-${CMAKE_SYSTEM_PROCESSOR} qemu-${CMAKE_SYSTEM_PROCESSOR}-static)
  # The target's dynamic loader and libraries, given as an option rather than
  # through QEMU_LD_PREFIX, so that a test may empty the program's environment.
  set(emulator_sysroot ${CMAKE_SYSROOT})
  if(NOT emulator_sysroot)
    list(GET CMAKE_FIND_ROOT_PATH 0 emulator_sysroot)
  endif()
  set(emulator_after -L ${emulator_sysroot})
else()
  message(FATAL_ERROR "No emulator is known to run ${CMAKE_SYSTEM_NAME} programs here: name one "
                      "in CMAKE_CROSSCOMPILING_EMULATOR, or configure with -DBUILD_TESTING=OFF")
endif()

if(IS_ABSOLUTE "${emulator_names}")
  set(LIIKUJA_EMULATOR_PROGRAM ${emulator_names})
else()
  # Debian keeps Wine's programs out of PATH.
  find_program(LIIKUJA_EMULATOR_PROGRAM NAMES ${emulator_names} PATHS /usr/lib/wine
               NO_CMAKE_FIND_ROOT_PATH DOC "The program that runs the tests of a cross-build")
  if(NOT LIIKUJA_EMULATOR_PROGRAM)
    message(FATAL_ERROR "None of ${emulator_names} is installed to run the tests of this "
                        "cross-build: install one, or configure with -DBUILD_TESTING=OFF")
  endif()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator_before} ${LIIKUJA_EMULATOR_PROGRAM} ${emulator_after})
message(STATUS "The tests run through ${CMAKE_CROSSCOMPILING_EMULATOR}")
