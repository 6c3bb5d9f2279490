# Release packages with CPack: `cpack` in a build folder packs what the build
# installs into liikuja-<version>-<system>-<architecture>.tar.gz, or .zip for
# Windows, and, for a Linux target that release/targets names, into a Debian
# package and, where rpmbuild is installed and the build folder's path has no
# space, an rpm package. With SOURCE_DATE_EPOCH set, CPack itself gives every
# file in the archives and the Debian package that time, and rpm, told to,
# takes it for its build time and for every file's time that is later, on
# every CMake this project builds with; so the same sources give the same
# bytes when packed under the same packager's name with umask 022, in the
# time zone UTC for the zip's local times, on the same kind of file system:
# the archives' entries come in the order that the folders list them, and
# the Debian package's installed size counts the folders' own sizes, which
# release/make-release packs again apart from either. The packager's name is
# plain text, which cmake/Packager.cmake makes sure of, so rpm's macro that
# carries it expands to nothing else.

include(${CMAKE_CURRENT_LIST_DIR}/ReleaseTargets.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/Packager.cmake)

# Adds to the Debian package, and to it alone, what Debian's policy asks of
# one, in the folder that the policy names: the copyright file in Debian's
# format, made from LICENSE; the upstream changelog, as changelog.gz, and a
# Debian changelog, whose one entry is this packing of the version, signed by
# `packager` when the build is configured (at SOURCE_DATE_EPOCH, where that
# is set); and the lintian overrides.
function(liikuja_debian_documents packager)
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license)
  set(holders "")
  set(text "")
  foreach(line IN LISTS license)
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
      set(holders "${CMAKE_MATCH_1}")
    elseif(holders)
      # Debian's format indents the text, and marks an empty line with a dot.
      if(line STREQUAL "")
        set(line .)
      endif()
      string(APPEND text "\n ${line}")
    endif()
  endforeach()
  string(REGEX REPLACE "^\n \\.\n" "\n" text "${text}")
  # Of the build's own: in a build in the source tree, a packager's debian/ is there.
  set(folder ${PROJECT_BINARY_DIR}/CMakeFiles/liikuja-debian)
  file(WRITE ${folder}/copyright
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: ${PROJECT_NAME}\n\nFiles: *\nCopyright: ${holders}\nLicense: Expat${text}\n")
  string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${folder}/changelog.Debian
       "${PROJECT_NAME} (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n"
       "  * Version ${PROJECT_VERSION}, packed by its own build; changelog.gz says what it brings.\n\n"
       " -- ${packager}  ${date}\n")
  liikuja_gzip(liikuja_debian_changelog ${folder}/changelog.Debian ${folder}/changelog.Debian.gz)
  liikuja_gzip(liikuja_upstream_changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${folder}/changelog.gz)
  install(FILES ${folder}/copyright ${folder}/changelog.gz ${folder}/changelog.Debian.gz
          DESTINATION share/doc/${PROJECT_NAME} COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/liikuja.lintian-overrides
          DESTINATION share/lintian/overrides RENAME ${PROJECT_NAME}
          COMPONENT debian EXCLUDE_FROM_ALL)
endfunction()

# Has each kind of package take the install's components that it keeps: an
# archive and the rpm package add LICENSE, at the top of the archive's folder
# and as the rpm's license file; the Debian package takes all but the
# changelog component, with its own documents, where copyright holds the
# license and changelog.gz the changelog.
function(liikuja_components_per_package)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/licenses/${PROJECT_NAME}
          COMPONENT rpm EXCLUDE_FROM_ALL)
  # For cmake/CPackPerPackage.cmake, which cpack reads once for each package.
  set(CPACK_LIIKUJA_PROJECT "${PROJECT_BINARY_DIR};${PROJECT_NAME}" PARENT_SCOPE)
  set(default ${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME})
  if(NOT default)
    set(default Unspecified)
  endif()
  set(CPACK_LIIKUJA_DEFAULT_COMPONENT ${default} PARENT_SCOPE)
endfunction()

# Adds the Debian package, for the Debian architecture `debian` (- none), to
# the generators of liikuja_package, which calls it, with its settings.
macro(liikuja_debian_settings debian static packager)
  # A program that needs shared libraries depends on the packages that hold
  # them, which CPack finds with dpkg-shlibdeps and file on this machine's own
  # architecture only.
  find_program(LIIKUJA_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(LIIKUJA_FILE file)
  if(${static})
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  elseif(LIIKUJA_DPKG_SHLIBDEPS AND LIIKUJA_FILE AND NOT CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  if(NOT "${debian}" STREQUAL "-" AND DEFINED CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
    list(APPEND CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${debian})
    # A package of the upstream version, revision 1: not one of Debian's own.
    set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    liikuja_debian_documents("${packager}")
  endif()
endmacro()

# Adds the rpm package, for rpm's architecture `rpm` (- none), to the
# generators of liikuja_package, which calls it, with its settings.
macro(liikuja_rpm_settings rpm static packager)
  # rpmbuild cannot build in a folder whose path has a space.
  find_program(LIIKUJA_RPMBUILD rpmbuild)
  if(NOT "${rpm}" STREQUAL "-" AND LIIKUJA_RPMBUILD AND NOT PROJECT_BINARY_DIR MATCHES "[ \t]")
    list(APPEND CPACK_GENERATOR RPM)
    set(CPACK_RPM_PACKAGE_ARCHITECTURE ${rpm})
    set(CPACK_RPM_PACKAGE_RELEASE 1)
    set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
    set(CPACK_RPM_PACKAGE_LICENSE MIT)
    # rpm's summaries begin with a capital.
    string(SUBSTRING "${PROJECT_DESCRIPTION}" 0 1 first)
    string(SUBSTRING "${PROJECT_DESCRIPTION}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    set(CPACK_RPM_PACKAGE_SUMMARY "${first}${rest}")
    set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
    # The folders that the system's own packages own.
    set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/man /usr/share/man/man1
                                                      /usr/share/licenses)
    # As rpm's %license keeps it, which `rpm -qL` lists.
    set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/${PROJECT_NAME}/LICENSE")
    # The static program needs nothing, though rpm would have it need the loader.
    if(${static})
      set(CPACK_RPM_PACKAGE_AUTOREQ no)
    endif()
    # The packager; and the same bytes from the same sources: the build's
    # time, and no file's later, from SOURCE_DATE_EPOCH, no build host's
    # name, and only the files as the install puts them, stripped and
    # compressed already, with none of rpm's own added or changed after.
    string(CONCAT CPACK_RPM_SPEC_MORE_DEFINE
                  "%define packager ${packager}\n%define _buildhost reproducible\n"
                  "%define use_source_date_epoch_as_buildtime 1\n%define clamp_mtime_to_source_date_epoch 1\n"
                  "%define _build_id_links none\n%define __os_install_post %{nil}")
  endif()
endmacro()

# Sets CPack up for this project:
#   liikuja_package(TARGET <row> ARCHITECTURE <architecture> STATIC <bool>
#                   [REQUIRE_PACKAGER <bool>] NAME_VARIABLE <variable>
#                   EXTENSION_VARIABLE <variable> GENERATORS_VARIABLE <variable>
#                   PACKAGER_NAMED_VARIABLE <variable>)
# TARGET is the build's row of release/targets, empty for none, which alone
# decides the Debian and rpm packages; ARCHITECTURE is the target's as the
# archives name it; STATIC, whether the
# program needs no shared library. With REQUIRE_PACKAGER, configuring fails
# where no one is named to have made the packages; without, they name a
# placeholder that lintian refuses. Leaves in the variables named the
# archive's file name without its extension, that extension, the generators
# that cpack runs, and whether the packages name who made them. A function,
# so that CPack's variables stay in it.
function(liikuja_package)
  set(results NAME_VARIABLE EXTENSION_VARIABLE GENERATORS_VARIABLE PACKAGER_NAMED_VARIABLE)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "TARGET;ARCHITECTURE;STATIC;REQUIRE_PACKAGER;${results}"
                        "")
  string(TOLOWER "${CMAKE_SYSTEM_NAME}" system)
  liikuja_packager(packager "${PROJECT_SOURCE_DIR}")
  set(named ON)
  if(NOT packager)
    set(named OFF)
  endif()
  if(NOT packager AND arg_REQUIRE_PACKAGER)
    message(FATAL_ERROR "No one is named to have made the packages: set DEBFULLNAME and DEBEMAIL, "
                        "or git's user.name and user.email")
  elseif(NOT packager)
    set(packager "unnamed packager: set DEBFULLNAME and DEBEMAIL")
  endif()

  set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
  set(CPACK_PACKAGE_VENDOR "The liikuja authors")
  set(CPACK_PACKAGE_CONTACT "${packager}")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
  string(CONCAT CPACK_PACKAGE_DESCRIPTION
                "liikuja starts a point at (3, 3), moves it ten times by the step (4, 2),\n"
                "and writes each new position with the step, one line a step.")
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-${system}-${arg_ARCHITECTURE})
  set(CPACK_STRIP_FILES ON)
  liikuja_components_per_package()
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackPerPackage.cmake)
  # Folders as the files are, whatever the packer's umask.
  set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

  if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(extension .zip)
  else()
    set(CPACK_GENERATOR TGZ)
    set(extension .tar.gz)
    # How Debian and rpm name the build's row's architecture; with no row, "-".
    liikuja_release_target("${arg_TARGET}" target)
    liikuja_debian_settings(${target_debian} ${arg_STATIC} "${packager}")
    liikuja_rpm_settings(${target_rpm} ${arg_STATIC} "${packager}")
  endif()

  set(${arg_NAME_VARIABLE} ${CPACK_PACKAGE_FILE_NAME} PARENT_SCOPE)
  set(${arg_EXTENSION_VARIABLE} ${extension} PARENT_SCOPE)
  set(${arg_GENERATORS_VARIABLE} ${CPACK_GENERATOR} PARENT_SCOPE)
  set(${arg_PACKAGER_NAMED_VARIABLE} ${named} PARENT_SCOPE)
  include(CPack)
endfunction()
