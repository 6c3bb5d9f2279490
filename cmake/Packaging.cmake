# Release archives with CPack: `cpack` in a build folder packs what the build
# installs into liikuja-<version>-<system>-<architecture>.tar.gz, or .zip for
# Windows, and on Linux also into a Debian package. With SOURCE_DATE_EPOCH set
# (and CMake 3.19 or newer, which runs the script that uses it), every file in
# them carries that time, so that the same sources give the same bytes when
# packed by the same user with umask 022, in the time zone UTC for the zip's
# local times.

string(TOLOWER "${CMAKE_SYSTEM_NAME}" system)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "The liikuja authors")
set(CPACK_PACKAGE_CONTACT "The liikuja authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "liikuja starts a point at (3, 3), moves it ten times by the step (4, 2),\nand writes each new position with the step, one line a step.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${system}-${liikuja_architecture})
set(CPACK_STRIP_FILES ON)
# Folders as the files are, whatever the packer's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageTimes.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(liikuja_package_extension .zip)
else()
  set(CPACK_GENERATOR TGZ)
  set(liikuja_package_extension .tar.gz)
  # Debian names the architectures its own way.
  set(debian_x86_64 amd64)
  set(debian_aarch64 arm64)
  # A program that needs shared libraries depends on the packages that hold
  # them, which CPack finds with dpkg-shlibdeps and file on this machine's own
  # architecture only.
  find_program(LIIKUJA_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(LIIKUJA_FILE file)
  if(liikuja_static)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  elseif(LIIKUJA_DPKG_SHLIBDEPS AND LIIKUJA_FILE AND NOT CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  if(DEFINED debian_${liikuja_architecture} AND DEFINED CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
    list(APPEND CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian_${liikuja_architecture}})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  endif()
endif()

# What the checks read, with liikuja_package_extension: CPack leaves its
# variables set for the source package.
set(liikuja_package_name ${CPACK_PACKAGE_FILE_NAME})
set(liikuja_package_generators ${CPACK_GENERATOR})
include(CPack)
