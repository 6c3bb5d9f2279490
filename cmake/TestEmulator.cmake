# How the tests start what a cross-build makes: through the emulator named in
# CMAKE_CROSSCOMPILING_EMULATOR, or else through Wine for Windows and qemu-user
# for Linux on another architecture. Each is found by name where it is
# installed; the emulator goes in with its full path, since the tests exec it
# without searching PATH.

set(emulator_before "")
set(emulator_after "")
set(emulator_is_wine OFF)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(emulator_after ${CMAKE_CROSSCOMPILING_EMULATOR})
  list(GET emulator_after 0 emulator_names)
  list(REMOVE_AT emulator_after 0)
elseif(WIN32)
  # The prefix is the build's own; the rest is what every run under Wine is given.
  find_program(LIIKUJA_ENV env REQUIRED)
  file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/wine.env wine_settings REGEX "^[A-Z_]+=")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/wine.env)
  set(emulator_before ${LIIKUJA_ENV} WINEPREFIX=${PROJECT_BINARY_DIR}/wine ${wine_settings})
  set(emulator_names wine64 wine)
  set(emulator_is_wine ON)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # The target's dynamic loader and libraries, given as an option rather than
  # through QEMU_LD_PREFIX, so that a test may empty the program's environment.
  set(emulator_sysroot ${CMAKE_SYSROOT})
  if(NOT emulator_sysroot)
    list(GET CMAKE_FIND_ROOT_PATH 0 emulator_sysroot)
  endif()
  # LIIKUJA_TARGET_RUNS, from cmake/debian-target.cmake, says how: natively, as
  # 32-bit x86 on x86-64, through the target's loader, which this system lacks
  # (qemu-user's i386 hangs when such a program forks); or through qemu-user.
  if(LIIKUJA_TARGET_RUNS STREQUAL "native")
    file(GLOB emulator_names ${emulator_sysroot}/lib/ld-linux*.so.*)
    set(emulator_after --library-path ${emulator_sysroot}/lib)
  else()
    set(qemu qemu-${CMAKE_SYSTEM_PROCESSOR})
    if(LIIKUJA_TARGET_RUNS)
      set(qemu ${LIIKUJA_TARGET_RUNS})
    endif()
    set(emulator_names ${qemu} ${qemu}-static)
    set(emulator_after -L ${emulator_sysroot})
  endif()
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
  # Without its preloader, Wine reserves the fixed addresses that Windows
  # programs expect only once the dynamic loader and the C library's heap
  # have taken theirs. Where Wine's loader is a program at a fixed address
  # (ELF type EXEC, as Debian 12's Wine 8 is), its heap starts at a random
  # place after it (over 1 GiB on newer x86-64 kernels), now and then over the
  # page where Windows keeps its shared user data, and that start of Wine
  # fails: "failed to map the shared user data: c0000018". A loader that is a
  # PIE (Debian 13's Wine 10) has its heap far above. Debian ships the
  # preloader as a package of its own, only suggested by its Wine.
  get_filename_component(wine_loader ${LIIKUJA_EMULATOR_PROGRAM} REALPATH)
  if(emulator_is_wine AND NOT EXISTS ${wine_loader}-preloader)
    # The ELF header's magic number, and its type at byte 16, little-endian.
    file(READ ${wine_loader} header LIMIT 18 HEX)
    get_filename_component(name ${wine_loader} NAME)
    if(header MATCHES "^7f454c46.*0200$")
      message(FATAL_ERROR "Wine's preloader, ${wine_loader}-preloader, is not installed: without it "
                          "some starts of Wine fail at random. Install it (Debian's ${name}-preloader), "
                          "or name an emulator in CMAKE_CROSSCOMPILING_EMULATOR")
    endif()
  endif()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator_before} ${LIIKUJA_EMULATOR_PROGRAM} ${emulator_after})
message(STATUS "The tests run through ${CMAKE_CROSSCOMPILING_EMULATOR}")
