# Release archives with CPack: `cpack` in a build folder packs what the build
# installs into liikuja-<version>-<system>-<architecture>.tar.gz, or .zip for
# Windows, and on Linux also into a Debian package. With SOURCE_DATE_EPOCH set,
# CPack itself gives every file in them that time, as it has since CMake 3.13, so
# that the same sources give the same bytes when packed by the same user with
# umask 022, in the time zone UTC for the zip's local times.

# Sets CPack up for this project:
#   liikuja_package(ARCHITECTURE <architecture> STATIC <bool>
#                   NAME_VARIABLE <variable> EXTENSION_VARIABLE <variable>
#                   GENERATORS_VARIABLE <variable>)
# ARCHITECTURE is the target's as the archives name it; STATIC, whether the
# program needs no shared library. Leaves in the variables named the archive's
# file name without its extension, that extension, and the generators that
# cpack runs. A function, so that CPack's variables stay in it.
function(liikuja_package)
  set(results NAME_VARIABLE EXTENSION_VARIABLE GENERATORS_VARIABLE)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "ARCHITECTURE;STATIC;${results}" "")
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" system)

  set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
  set(CPACK_PACKAGE_VENDOR "The liikuja authors")
  set(CPACK_PACKAGE_CONTACT "The liikuja authors")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
                "liikuja starts a point at (3, 3), moves it ten times by the step (4, 2),\n"
                "and writes each new position with the step, one line a step.")
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${system}-${arg_ARCHITECTURE})
  set(CPACK_STRIP_FILES ON)
  # Folders as the files are, whatever the packer's umask.
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

  if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(extension .zip)
  else()
    set(CPACK_GENERATOR TGZ)
    set(extension .tar.gz)
    # Debian names the architectures its own way.
    set(debian_x86_64 amd64)
    set(debian_aarch64 arm64)
    # A program that needs shared libraries depends on the packages that hold
    # them, which CPack finds with dpkg-shlibdeps and file on this machine's own
    # architecture only.
    find_program(LIIKUJA_DPKG_SHLIBDEPS dpkg-shlibdeps)
    find_program(LIIKUJA_FILE file)
    if(arg_STATIC)
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    elseif(LIIKUJA_DPKG_SHLIBDEPS AND LIIKUJA_FILE AND NOT CMAKE_CROSSCOMPILING)
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    endif()
    if(DEFINED debian_${arg_ARCHITECTURE} AND DEFINED CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
      list(APPEND CPACK_GENERATOR DEB)
      set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian_${arg_ARCHITECTURE}})
      set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
      set(CPACK_DEBIAN_PACKAGE_SECTION utils)
      set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    endif()
  endif()

  set(${arg_NAME_VARIABLE} ${CPACK_PACKAGE_FILE_NAME} PARENT_SCOPE)
  set(${arg_EXTENSION_VARIABLE} ${extension} PARENT_SCOPE)
  set(${arg_GENERATORS_VARIABLE} ${CPACK_GENERATOR} PARENT_SCOPE)
  include(CPack)
endfunction()
