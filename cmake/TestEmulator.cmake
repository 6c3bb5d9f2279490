# How the tests start what a cross-build makes: CMAKE_CROSSCOMPILING_EMULATOR,
# which the project's toolchain files set from the target's row of
# release/targets, or which the user names. Each program in it goes in with
# its full path, since the tests exec it without searching PATH: its first
# word, and after an env its first word that sets no variable.

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  message(FATAL_ERROR "No emulator is known to run ${CMAKE_SYSTEM_NAME} programs here: name one "
                      "in CMAKE_CROSSCOMPILING_EMULATOR, or configure with -DBUILD_TESTING=OFF")
endif()

set(emulator "")
set(emulator_program "")
set(emulator_environment "")
set(expect_program ON)
foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
  if(expect_program AND NOT (emulator AND word MATCHES "^[A-Za-z_][A-Za-z0-9_]*="))
    set(wanted "${word}")
    if(NOT IS_ABSOLUTE "${word}")
      # Debian keeps Wine's programs out of PATH.
      string(MAKE_C_IDENTIFIER "${word}" id)
      find_program(LIIKUJA_EMULATOR_${id} NAMES ${word} ${word}-static PATHS /usr/lib/wine
                   NO_CMAKE_FIND_ROOT_PATH DOC "A program that runs the tests of a cross-build")
      set(word ${LIIKUJA_EMULATOR_${id}})
    endif()
    if(NOT EXISTS "${word}")
      message(FATAL_ERROR "${wanted}, of the emulator ${CMAKE_CROSSCOMPILING_EMULATOR} that runs the tests "
                          "of this cross-build, is not installed: install it, name another in "
                          "CMAKE_CROSSCOMPILING_EMULATOR, or configure with -DBUILD_TESTING=OFF")
    endif()
    get_filename_component(name "${word}" NAME)
    set(expect_program OFF)
    if(name STREQUAL "env")
      set(expect_program ON)
    else()
      set(emulator_program ${word})
      # What the program is started with: env and its settings.
      set(emulator_environment ${emulator})
    endif()
  endif()
  list(APPEND emulator "${word}")
endforeach()

# Without its preloader, Wine reserves the fixed addresses that Windows
# programs expect only once the dynamic loader and the C library's heap
# have taken theirs. Where Wine's loader is a program at a fixed address
# (ELF type EXEC, as Debian 12's Wine 8 is), its heap starts at a random
# place after it (over 1 GiB on newer x86-64 kernels), now and then over the
# page where Windows keeps its shared user data, and that start of Wine
# fails: "failed to map the shared user data: c0000018". A loader that is a
# PIE (Debian 13's Wine 10) has its heap far above. Debian ships the
# preloader as a package of its own, only suggested by its Wine.
get_filename_component(wine_loader "${emulator_program}" REALPATH)
get_filename_component(name "${wine_loader}" NAME)
if(name MATCHES "^wine(64)?$")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/wine.env)
  if(NOT EXISTS ${wine_loader}-preloader)
    # The ELF header's magic number, and its type at byte 16, little-endian.
    file(READ ${wine_loader} header LIMIT 18 HEX)
    if(header MATCHES "^7f454c46.*0200$")
      message(FATAL_ERROR "Wine's preloader, ${wine_loader}-preloader, is not installed: without it "
                          "some starts of Wine fail at random. Install it (Debian's ${name}-preloader), "
                          "or name another emulator in CMAKE_CROSSCOMPILING_EMULATOR")
    endif()
  endif()
  # Its server, beside it, which the tests keep running for as long as they
  # run: the program itself, not Debian's script of that name, which starts
  # it to end with its last client (-p0).
  get_filename_component(wine_folder "${wine_loader}" DIRECTORY)
  string(REPLACE "wine" "wineserver" server "${name}")
  find_program(LIIKUJA_WINE_SERVER NAMES ${server} wineserver PATHS ${wine_folder} NO_DEFAULT_PATH
               DOC "The server of the Wine that runs the tests")
  if(NOT LIIKUJA_WINE_SERVER)
    message(FATAL_ERROR "Wine's server, ${server}, is not beside its loader ${wine_loader}: name it in "
                        "LIIKUJA_WINE_SERVER, or another emulator in CMAKE_CROSSCOMPILING_EMULATOR")
  endif()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${emulator})
message(STATUS "The tests run through ${CMAKE_CROSSCOMPILING_EMULATOR}")
